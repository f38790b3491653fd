// Tavik as a VST3 plug-in: the framework's client around the shared delay.
#include <juce_audio_processors/juce_audio_processors.h>

#include "tavik.h"
#include "tavik_dsp.h"

namespace
{
    // Lets the unique_ptr below release the delay state through tavik_dsp_free instead of delete.
    struct DspDeleter
    {
        void operator() (TavikDsp* dsp) const { tavik_dsp_free (dsp); }
    };

    using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

    // Adds one float parameter with ID version 1 and a linear range from min to max. Its text
    // shows the value with the given number of decimals: a feedback of 0.5 with 2 decimals reads
    // "0.50".
    void addParameter (Layout& layout, const char* id, const char* name, float min, float max, float def,
                       int decimals, const char* label = "")
    {
        const auto attributes = juce::AudioParameterFloatAttributes()
                                    .withLabel (label)
                                    .withStringFromValueFunction ([decimals] (float value, int)
                                                                  { return juce::String (value, decimals); });

        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                                 juce::NormalisableRange<float> (min, max),
                                                                 def, attributes));
    }

    // The same names, ranges and defaults as the LV2 and CLAP builds.
    Layout createLayout()
    {
        Layout layout;
        addParameter (layout, "delay", "Delay", TAVIK_DELAY_MIN, TAVIK_DELAY_MAX, TAVIK_DELAY_DEF, 1, "ms");
        addParameter (layout, "feedback", "Feedback", TAVIK_FEEDBACK_MIN, TAVIK_FEEDBACK_MAX, TAVIK_FEEDBACK_DEF, 2);
        addParameter (layout, "mix", "Mix", TAVIK_MIX_MIN, TAVIK_MIX_MAX, TAVIK_MIX_DEF, 2);
        return layout;
    }
}

class TavikProcessor final : public juce::AudioProcessor
{
public:
    // The raw value pointers are looked up by the IDs given in createLayout, so those strings must
    // match. They can be read here only because state is declared, and so built, before them.
    TavikProcessor()
        : AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo())
                                           .withOutput ("Output", juce::AudioChannelSet::stereo())),
          state (*this, nullptr, "Tavik", createLayout()),
          delay (state.getRawParameterValue ("delay")),
          feedback (state.getRawParameterValue ("feedback")),
          mix (state.getRawParameterValue ("mix"))
    {
    }

    const juce::String getName() const override { return JucePlugin_Name; }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        return layouts.getMainInputChannelSet() == juce::AudioChannelSet::stereo()
            && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
    }

    void prepareToPlay (double sampleRate, int) override
    {
        // A new line each time: the rate may have changed, and old echoes must not replay.
        dsp.reset (tavik_dsp_new (sampleRate));
    }

    void releaseResources() override { dsp.reset(); }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        juce::ScopedNoDenormals noDenormals;

        // Before prepareToPlay, after releaseResources, or on a buffer with fewer than two
        // channels, the block is cleared to silence instead of processed.
        if (dsp == nullptr || buffer.getNumChannels() < 2)
        {
            buffer.clear();
            return;
        }

        // Input and output share the buffer; the delay reads each sample before writing it.
        const float* const in[2] { buffer.getReadPointer (0), buffer.getReadPointer (1) };
        float* const out[2] { buffer.getWritePointer (0), buffer.getWritePointer (1) };
        // Each parameter is read once per block, so a change made during a block takes effect at
        // the next one.
        tavik_dsp_run (dsp.get(), in, out, (uint32_t) buffer.getNumSamples(),
                       delay->load(), feedback->load(), mix->load());
    }

    double getTailLengthSeconds() const override
    {
        // The longest delay, repeated until the feedback has decayed by 60 dB.
        const auto fb = juce::jlimit (TAVIK_FEEDBACK_MIN, TAVIK_FEEDBACK_MAX, feedback->load());
        // Gives the number of echoes needed for the feedback to fall by 60 dB. For a feedback of
        // 0.5, log10 is about -0.301 and -3 / -0.301 is about 9.97, which rounds up to 10 repeats.
        // A feedback of zero counts as one repeat.
        const auto repeats = fb > 0.0f ? std::ceil (-3.0 / std::log10 ((double) fb)) : 1.0;
        // The delay is in milliseconds, so 500 ms with 10 repeats gives a tail of 5 seconds.
        return delay->load() / 1000.0 * repeats;
    }

    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    bool hasEditor() const override { return true; }

    // The editor is built from the parameters alone, so it shows the three controls declared in
    // createLayout.
    juce::AudioProcessorEditor* createEditor() override
    {
        return new juce::GenericAudioProcessorEditor (*this);
    }

    // There is one fixed program, so the setters accept any input and ignore it.
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override
    {
        if (auto xml = state.copyState().createXml())
            copyXmlToBinary (*xml, destData);
    }

    // Data whose root tag differs from the state's type, "Tavik", is ignored, and the current
    // values are kept.
    void setStateInformation (const void* data, int sizeInBytes) override
    {
        if (auto xml = getXmlFromBinary (data, sizeInBytes))
            if (xml->hasTagName (state.state.getType()))
                state.replaceState (juce::ValueTree::fromXml (*xml));
    }

private:
    // The state owns the atomics that delay, feedback and mix point to, so those pointers stay
    // valid as long as it exists.
    juce::AudioProcessorValueTreeState state;
    std::atomic<float>* delay;
    std::atomic<float>* feedback;
    std::atomic<float>* mix;
    // Stays null until prepareToPlay, and is reset to null again by releaseResources.
    std::unique_ptr<TavikDsp, DspDeleter> dsp;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavikProcessor)
};

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TavikProcessor();
}
