#include "ZelkEditor.h"

ZelkEditor::ZelkEditor (ZelkProcessor& p)
    : AudioProcessorEditor (p), processorRef (p)
{
    setSize (760, 506);
}

ZelkEditor::~ZelkEditor() = default;

void ZelkEditor::resized() {}
