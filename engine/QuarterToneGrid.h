#pragma once

// The quarter-tone grid that the engine corrects to, the processor hands over and the editor
// shows: step i stands for 50 i cents above the root note, in every octave.
namespace QuarterToneGrid
{
    inline constexpr int steps = 24;
    inline constexpr int centsPerStep = 50;
    inline constexpr int centsPerOctave = steps * centsPerStep;

    // The C below A 440 (440 × 2^-0.75 Hz): the reference for note names whatever the tuning.
    inline constexpr double referenceC = 261.6255653005986;

    // A grid flag, like every on/off parameter, counts as on above 0.5 and is written as 0 or 1.
    inline constexpr bool isOn (float value) { return value > 0.5f; }
    inline constexpr float flagValue (bool on) { return on ? 1.0f : 0.0f; }
}
