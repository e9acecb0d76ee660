// Cost of one CorrectionEngine instance on one core, processing blocks of 512 as the
// processor does. Run: VelmaroBench [--benchmark_filter=...]
//
// Counters: "realtime" is seconds of audio processed per second of wall time, i.e. the realtime
// factor of one instance (printed with a "/s" unit); "per_sample" the time per input sample;
// "correcting" the share of blocks that end with the head moving at a ratio other than 1.

#include "engine/CorrectionEngine.h"
#include "engine/VectorPaths.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
    constexpr double twoPi = 6.283185307179586;
    constexpr int blockSize = 512;
    constexpr double signalSeconds = 4.0;

    enum class Signal
    {
        steadyTone,  // a harmonic tone between two scale steps
        sungVibrato, // the same with a ±40 cent, 5.5 Hz vibrato
        silenceAfterLoud,
        silence // zeros from the start: the baseline for silenceAfterLoud
    };

    // Phase-continuous tone of a few decaying harmonics; vibrato in cents around centreHz.
    std::vector<float> makeTone (double sampleRate, double centreHz, double vibratoCents, double vibratoHz)
    {
        const auto length = static_cast<size_t> (sampleRate * signalSeconds);
        std::vector<float> out (length);
        double phase = 0.0;

        for (size_t i = 0; i < length; ++i)
        {
            const double t = static_cast<double> (i) / sampleRate;
            const double hz = centreHz * std::exp2 (vibratoCents / 1200.0 * std::sin (twoPi * vibratoHz * t));
            double v = 0.0;
            for (int h = 1; h <= 8 && hz * h < 0.45 * sampleRate; ++h)
                v += 0.5 / h * std::sin (phase * h);
            out[i] = static_cast<float> (0.6 * v);
            phase = std::fmod (phase + twoPi * hz / sampleRate, twoPi);
        }

        return out;
    }

    // Maqam Rast on C: steps 0, 4, 7, 10, 14, 18 and 21 of the 24-step grid.
    void setRastOnC (CorrectionEngine& engine)
    {
        bool on[CorrectionEngine::gridSteps] {};
        bool bypass[CorrectionEngine::gridSteps] {};
        for (const int step : { 0, 4, 7, 10, 14, 18, 21 })
            on[step] = true;
        engine.setDegrees (on, bypass, 261.6255653);
    }

    void engineBenchmark (benchmark::State& state, Signal signal)
    {
        const auto sampleRate = static_cast<double> (state.range (0));
        const bool lowLatency = state.range (1) != 0;

        CorrectionEngine engine;
        engine.lowLatency = lowLatency;
        engine.correctionAmount = 1.0f;
        engine.correctionMs = 20.0f;
        engine.wetMix = 1.0f;
        engine.prepare (sampleRate);

        // 233 Hz sits between two Rast steps, so the head keeps correcting and splicing.
        const bool vibrato = signal == Signal::sungVibrato;
        const auto tone = makeTone (sampleRate, 233.0, vibrato ? 40.0 : 0.0, 5.5);
        std::vector<float> block (blockSize);

        const auto processChunk = [&] (const float* source)
        {
            std::copy (source, source + blockSize, block.begin());
            setRastOnC (engine);
            engine.process (block.data(), blockSize);
        };

        const size_t blocksInSignal = tone.size() / blockSize;
        size_t next = 0;
        double correctingBlocks = 0.0;

        if (signal == Signal::silenceAfterLoud || signal == Signal::silence)
        {
            // Loud input first, then nothing but zeros: decaying state must not turn denormal.
            if (signal == Signal::silenceAfterLoud)
            {
                auto loud = tone;
                for (auto& v : loud)
                    v *= 1.5f;
                for (size_t b = 0; b < blocksInSignal; ++b)
                    processChunk (loud.data() + b * blockSize);
            }

            const std::vector<float> silence (blockSize, 0.0f);
            for (auto _ : state)
            {
                processChunk (silence.data());
                benchmark::DoNotOptimize (block.data());
            }
        }
        else
        {
            for (auto _ : state)
            {
                processChunk (tone.data() + next * blockSize);
                next = next + 1 < blocksInSignal ? next + 1 : 0;
                correctingBlocks += std::abs (engine.ratio - 1.0) > 1.0e-4 ? 1.0 : 0.0;
                benchmark::DoNotOptimize (block.data());
            }
        }

        const auto samples = static_cast<double> (state.iterations()) * blockSize;
        state.counters["realtime"] = benchmark::Counter (samples / sampleRate, benchmark::Counter::kIsRate);
        state.counters["per_sample"] = benchmark::Counter (samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        if (signal == Signal::steadyTone || signal == Signal::sungVibrato)
            state.counters["correcting"] = correctingBlocks / static_cast<double> (state.iterations());
        state.SetLabel (lowLatency ? "low latency" : "normal");
    }

    // The tracker alone: one hop of input and one analysis per iteration.
    void trackerBenchmark (benchmark::State& state)
    {
        const auto sampleRate = static_cast<double> (state.range (0));
        const auto tone = makeTone (sampleRate, 233.0, 40.0, 5.5);
        const int hop = std::max (16, static_cast<int> (std::lround (sampleRate * 0.003)));

        PitchTracker tracker;
        tracker.prepare (sampleRate, 70.0, 1000.0);
        tracker.adaptiveWindow = state.range (1) != 0;
        tracker.referenceTimeout = static_cast<int> (2.0 * sampleRate / hop);

        std::vector<float> ring (CorrectionEngine::ringSize, 0.0f);
        int64_t count = 0;
        size_t next = 0;

        for (auto _ : state)
        {
            for (int i = 0; i < hop; ++i)
            {
                const float x = tone[next];
                next = next + 1 < tone.size() ? next + 1 : 0;
                ring[static_cast<size_t> (count & CorrectionEngine::ringMask)] = x;
                ++count;
                tracker.pushSample (x);
            }
            tracker.analyseFrame (ring.data(), CorrectionEngine::ringMask, count);
            benchmark::DoNotOptimize (tracker.periodSamples);
        }

        const auto samples = static_cast<double> (state.iterations()) * hop;
        state.counters["realtime"] = benchmark::Counter (samples / sampleRate, benchmark::Counter::kIsRate);
        state.counters["per_sample"] = benchmark::Counter (samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.SetLabel (tracker.adaptiveWindow ? "adaptive window" : "normal window");
    }

    const char* nameOf (VectorPaths::InstructionSet set)
    {
        switch (set)
        {
            case VectorPaths::InstructionSet::avx2:
                return "AVX2";
            case VectorPaths::InstructionSet::sse2:
                return "SSE2";
            case VectorPaths::InstructionSet::plain:
                break;
        }
        return "plain lanes";
    }

    void rateAndMode (benchmark::internal::Benchmark* b)
    {
        for (const int rate : { 44100, 48000, 96000 })
            for (const int low : { 0, 1 })
                b->Args ({ rate, low });
        b->ArgNames ({ "rate", "low" });
    }
}

BENCHMARK_CAPTURE (engineBenchmark, steadyTone, Signal::steadyTone)->Apply (rateAndMode);
BENCHMARK_CAPTURE (engineBenchmark, sungVibrato, Signal::sungVibrato)->Apply (rateAndMode);
BENCHMARK_CAPTURE (engineBenchmark, silenceAfterLoud, Signal::silenceAfterLoud)->Apply (rateAndMode);
BENCHMARK_CAPTURE (engineBenchmark, silence, Signal::silence)->Apply (rateAndMode);

BENCHMARK (trackerBenchmark)->Apply (rateAndMode);

// The context printed above the results names the instruction set the engine runs on.
int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::AddCustomContext ("instruction set", nameOf (VectorPaths::active()));

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
