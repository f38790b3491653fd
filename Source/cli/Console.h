#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** Standard output and standard error for the command line, remembering every failure to write.

    A full disk or a closed descriptor must not read as success: finish() says so on standard error
    when that can still be written ("vk_installer: write error: No space left on device") and turns
    a lost line into exit status 1, once the work is done. A reader that went away (`| head`) is
    treated as the shell expects: after the work, the program ends by SIGPIPE and says nothing;
    unless the work failed, whose status is never hidden.
*/
namespace Console
{
    /** Call first: a closed standard descriptor is held by one that fails every write, so that no
        file opened later takes its number, and SIGPIPE waits for finish().
    */
    void prepare();

    /** One line of text for people, its control characters escaped (PlainText::escapeControls)
        so that no name inside it can break it or pass for another line; the newline is added.
    */
    void outLine (const juce::String& text);
    void errLine (const juce::String& text);

    void out (const std::string& bytes);
    void out (const juce::String& text);
    void err (const std::string& bytes);
    void err (const juce::String& text);

    /** Standard error is a terminal. */
    bool errIsTerminal();

    /** The exit status to end with: status, or 1 when a write failed and status was 0. With
        status 0, ends the process by SIGPIPE when a reader went away.
    */
    int finish (int status);
}
