#include "TestHelpers.h"

#include <gtest/gtest.h>
