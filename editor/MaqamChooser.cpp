#include "ZelkEditor.h"

void ZelkEditor::fillMaqamBox() {}
void ZelkEditor::onMaqamChosen() {}
void ZelkEditor::applyMaqamDegrees (int) {}
int ZelkEditor::findCurrentMaqamIndex() const { return 0; }
void ZelkEditor::applyLanguage() {}
