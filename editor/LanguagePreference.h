#pragma once

// The per-user interface language, shared by every build of the product through one file
// and cached for the life of the module.
bool isEnglishUi();
void setEnglishUi (bool english);

// Test seam only: forgets the cached choice, so the next isEnglishUi reads the file again.
namespace LanguagePreferenceTesting
{
    void forgetCachedChoice();
}
