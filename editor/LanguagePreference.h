#pragma once

// The per-user interface language, shared by every build of the product through one file
// and cached for the life of the module.
bool isEnglishUi();
void setEnglishUi (bool english);
