#include "LanguagePreference.h"

#include <atomic>

namespace
{
    std::atomic<int> uiLanguageCache { -1 };
}

bool isEnglishUi() { return uiLanguageCache.load() == 1; }

void setEnglishUi (bool english) { uiLanguageCache.exchange (english ? 1 : 0); }
