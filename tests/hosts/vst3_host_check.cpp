// A VST3 host through the framework's own hosting: scans the installed Tavik.vst3 bundle,
// instantiates what it finds and runs the click through it.
// Usage: vst3_host_check <path/Tavik.vst3>   Exits 0 when all is well.
#include <juce_audio_processors/juce_audio_processors.h>

// Warnings are silenced only around the SDK header, so the code below keeps them.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wconversion", "-Wsign-conversion", "-Wshadow", "-Wnon-virtual-dtor")
#include <pluginterfaces/base/ipluginbase.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <dlfcn.h>

#include "host_check.h"

namespace
{
    // The value text followed by the unit label. trimEnd drops the trailing space when the label
    // is empty, giving "0.5" rather than "0.5 ".
    juce::String shownValue (const juce::AudioProcessorParameter& p)
    {
        return (p.getCurrentValueAsText() + " " + p.getLabel()).trimEnd();
    }

    // Returns the first parameter whose name, cut to 64 characters, equals name. A miss counts a
    // fault and returns nullptr.
    juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name)
    {
        for (auto* p : plugin.getParameters())
            if (p->getName (64) == name)
                return p;

        EXPECT (false, "no parameter named %s", name.toRawUTF8());
        return nullptr;
    }

    // Sets a parameter from the text a user would type, the way a host's generic editor does.
    bool setFromText (juce::AudioPluginInstance& plugin, const juce::String& name, double value)
    {
        auto* p = findParameter (plugin, name);

        if (p == nullptr)
            return false;

        // getValueForText runs the plug-in's own text parser to map the typed number to a
        // normalised value; setValueNotifyingHost then applies that value.
        p->setValueNotifyingHost (p->getValueForText (juce::String (value)));
        std::printf ("  %s set to %s\n", name.toRawUTF8(), shownValue (*p).toRawUTF8());
        return true;
    }

    void runClick (juce::AudioPluginInstance& plugin)
    {
        std::printf ("parameters:");

        for (auto* p : plugin.getParameters())
            std::printf (" \"%s\" = %s;", p->getName (64).toRawUTF8(), shownValue (*p).toRawUTF8());

        std::printf ("\n");

        // && stops at the first missing parameter, so the parameters after it are left unset.
        const bool set = setFromText (plugin, "Delay", CLICK_DELAY_MS)
                      && setFromText (plugin, "Feedback", CLICK_FEEDBACK)
                      && setFromText (plugin, "Mix", CLICK_MIX);

        if (! set)
            return;

        // in and out each hold all 2048 frames per channel. block is the 512-frame window the
        // plug-in sees.
        juce::AudioBuffer<float> in (2, CLICK_FRAMES), out (2, CLICK_FRAMES);
        click_fill (in.getArrayOfWritePointers());

        // prepareToPlay must come before the first processBlock; releaseResources follows the last
        // one.
        plugin.prepareToPlay (CLICK_RATE, CLICK_BLOCK);
        juce::AudioBuffer<float> block (2, CLICK_BLOCK);
        // An empty MIDI buffer: this plug-in is driven by audio alone.
        juce::MidiBuffer midi;

        // Each block is copied in, processed in place and copied out to the same offset; for
        // example, b = 2 covers frames 1024 to 1535.
        for (int b = 0; b < CLICK_BLOCKS; ++b)
        {
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, in, c, b * CLICK_BLOCK, CLICK_BLOCK);

            plugin.processBlock (block, midi);

            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, b * CLICK_BLOCK, block, c, 0, CLICK_BLOCK);
        }

        plugin.releaseResources();
        std::printf ("processed %d blocks of %d frames at %d Hz\n", CLICK_BLOCKS, CLICK_BLOCK, CLICK_RATE);
        click_verify (out.getArrayOfWritePointers());
    }

    // Writes each of the 16 bytes as two uppercase hex digits, 32 characters in all, the form
    // compared with the CID strings in moduleinfo.json.
    juce::String hexOf (const Steinberg::TUID cid)
    {
        juce::String hex;

        for (int i = 0; i < 16; ++i)
            hex << juce::String::toHexString ((int) (juce::uint8) cid[i]).paddedLeft ('0', 2).toUpperCase();

        return hex;
    }

    // A host may list the classes from moduleinfo.json without loading the binary, and create them
    // later by those ids: the file must name exactly the classes the factory makes.
    void checkModuleInfo (const juce::File& bundle)
    {
        // If the file is missing or unparsable, the result is a void var, whose getArray gives
        // nullptr, which is reported below.
        const auto info = juce::JSON::parse (bundle.getChildFile ("Contents/Resources/moduleinfo.json"));
        const auto* listed = info["Classes"].getArray();
        EXPECT (listed != nullptr, "moduleinfo.json lists no classes");

        // The scan has loaded and entered the module already; this only looks it up.
        const auto binary = bundle.getChildFile ("Contents/x86_64-linux/Tavik.so").getFullPathName();
        // With RTLD_NOLOAD, dlopen returns a handle only for a module already loaded; the dlclose
        // at the end balances it.
        auto* handle = dlopen (binary.toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
        auto* getFactory = handle != nullptr ? dlsym (handle, "GetPluginFactory") : nullptr;
        EXPECT (getFactory != nullptr, "the scanned module is not loaded");

        if (listed == nullptr || getFactory == nullptr)
            return;

        // The pointer is cast to the factory function's type and called to get the module's
        // factory.
        auto* factory = reinterpret_cast<Steinberg::IPluginFactory* (*)()> (getFactory)();
        const auto count = factory->countClasses();
        EXPECT (count == listed->size(), "the factory makes %d classes, moduleinfo.json lists %d",
                count, listed->size());

        // Only indices present on both sides are compared, and class i must match entry i in
        // order, id, category and name.
        for (int i = 0; i < juce::jmin (count, listed->size()); ++i)
        {
            Steinberg::PClassInfo made;
            factory->getClassInfo (i, &made);
            const auto& entry = listed->getReference (i);
            std::printf ("class %d: %s \"%s\" %s, moduleinfo.json: %s \"%s\" %s\n", i,
                         made.category, made.name, hexOf (made.cid).toRawUTF8(),
                         entry["Category"].toString().toRawUTF8(), entry["Name"].toString().toRawUTF8(),
                         entry["CID"].toString().toRawUTF8());
            EXPECT (hexOf (made.cid) == entry["CID"].toString()
                        && juce::String (made.category) == entry["Category"].toString()
                        && juce::String (made.name) == entry["Name"].toString(),
                    "class %d differs from moduleinfo.json", i);
        }

        // release drops the factory reference obtained above; dlclose matches the NOLOAD open.
        factory->release();
        dlclose (handle);
    }

    int check (const char* bundlePath)
    {
        // Creating a plug-in needs a message thread; this one is it.
        juce::ScopedJuceInitialiser_GUI framework;
        // findAllTypesForFile loads the module and appends one description per plug-in it offers.
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, juce::String (bundlePath));

        EXPECT (found.size() == 1, "the scan found %d plug-ins, expected 1", found.size());

        // With no single description there is nothing to instantiate, so the check ends here.
        if (found.size() != 1)
            return 1;

        const auto& desc = *found[0];
        std::printf ("plug-in: \"%s\" %s by %s, category %s, %d in / %d out, file %s\n",
                     desc.name.toRawUTF8(), desc.version.toRawUTF8(), desc.manufacturerName.toRawUTF8(),
                     desc.category.toRawUTF8(), desc.numInputChannels, desc.numOutputChannels,
                     desc.fileOrIdentifier.toRawUTF8());
        EXPECT (desc.name == "Tavik", "name is not Tavik");
        EXPECT (desc.version == "1.4.0", "version is not 1.4.0");
        EXPECT (desc.manufacturerName == "Vornak", "vendor is not Vornak");
        EXPECT (desc.category == "Fx|Delay", "category is not Fx|Delay");
        EXPECT (! desc.isInstrument, "it calls itself an instrument");
        // Uses the file the scan recorded for the plug-in rather than the path given on the
        // command line.
        checkModuleInfo (juce::File (desc.fileOrIdentifier));

        juce::String error;
        // plugin is declared after framework, so it is destroyed before the framework shuts down.
        // error is filled in only when creation fails.
        auto plugin = format.createInstanceFromDescription (desc, CLICK_RATE, CLICK_BLOCK, error);
        EXPECT (plugin != nullptr, "cannot create an instance: %s", error.toRawUTF8());

        if (plugin != nullptr)
        {
            const auto layout = plugin->getBusesLayout();
            std::printf ("buses: in %s, out %s\n",
                         layout.getMainInputChannelSet().getDescription().toRawUTF8(),
                         layout.getMainOutputChannelSet().getDescription().toRawUTF8());
            EXPECT (layout.getMainInputChannelSet() == juce::AudioChannelSet::stereo()
                        && layout.getMainOutputChannelSet() == juce::AudioChannelSet::stereo(),
                    "the main buses are not stereo");

            // runClick sets the three parameters and stops early if one of them is missing.
            runClick (*plugin);
        }

        // failures includes faults counted inside the helpers, such as findParameter and
        // click_verify.
        return failures != 0 ? 1 : 0;
    }
}

int main (int argc, char** argv)
{
    // host_main runs check in a child process, so a crash while loading is reported instead of
    // ending the run silently.
    return host_main (argc, argv, "VST3", "Tavik.vst3", check);
}
