#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    // Every pass notes what it placed in a record under XDG_STATE_HOME: a folder of this run's
    // own, never the state of whoever runs the tests. Tests of the record point it elsewhere.
    const auto state = juce::File::createTempFile ("vk_test_state").withFileExtension ("");
    state.createDirectory();
    setenv ("XDG_STATE_HOME", state.getFullPathName().toRawUTF8(), 1);

   #if VK_TEST_WITHOUT_GUI
    const auto status = RUN_ALL_TESTS();
   #else
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto status = RUN_ALL_TESTS();
   #endif

    state.deleteRecursively();
    return status;
}
