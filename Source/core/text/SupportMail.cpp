#include "SupportMail.h"

#include "core/formats/CoreConstants.h"

namespace SupportMail
{
    MachineFacts getMachineFacts()
    {
        return { juce::SystemStats::getOperatingSystemName(),
                 juce::SystemStats::getDeviceDescription(),
                 juce::SystemStats::getCpuModel() };
    }

    static juce::String encode (const juce::String& text)
    {
        // Everything but letters, digits and _ - . ~ ( ) becomes %XX, so '&', '?', '#', '%' and
        // line breaks stay inside the one parameter, and the shell that hands the link on sees
        // nothing it would interpret.
        return juce::URL::addEscapeChars (text, true, true);
    }

    juce::String composeMailUrl (const juce::String& productName,
                                 const juce::String& productVersion,
                                 const MachineFacts& facts)
    {
        juce::String body;
        body << "Product: " << productName << " " << productVersion << "\n"
             << "Operating System: " << facts.operatingSystem << "\n"
             << "Device: " << facts.device << "\n"
             << "CPU: " << facts.cpu << "\n"
             << "\n"
             << "Your problem, and the steps to recreate it, if possible:\n";

        return juce::String ("mailto:") + Links::supportAddress
                 + "?subject=" + encode (productName + " help")
                 + "&body=" + encode (body);
    }
}
