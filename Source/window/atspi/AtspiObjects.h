#pragma once

#include "AtspiElements.h"
#include "BusConnection.h"

#include <map>

/** The application's elements as D-Bus objects on the accessibility bus, one path per element
    (the root, /org/a11y/atspi/accessible/root, stands for the application), and the answers to
    what clients call on them: the interfaces Accessible, Application, Component, Action, Value,
    Text and Properties. Every call is answered at once, from what the framework says now.
*/
class AtspiObjects
{
public:
    using Handler = juce::AccessibilityHandler;

    static inline const juce::String rootPath { "/org/a11y/atspi/accessible/root" };

    AtspiObjects (const DBusLibrary&, BusConnection&);

    /** The path of an element, given one on first use; the root's for nullptr. */
    juce::String pathOf (const Handler*);

    /** An element that has gone: its path names nothing from now on. */
    void forget (const Handler&);

    /** The registry's desktop, the root's parent, once the registry has answered. */
    void setDesktop (const juce::String& busName, const juce::String& path);

    /** Answers a method call on any of the objects. */
    DBusHandlerResult handle (DBusMessage*);

    /** An element's reference, (so); the null reference when isNull. */
    void reference (DBusWriter&, const Handler*, bool isNull = false);

private:
    bool find (const juce::String& path, const Handler*& handler) const;
    DBusHandlerResult replyError (DBusMessage*, const char* name, const juce::String& text);
    void parentReference (DBusWriter&, const Handler*);

    bool properties (const Handler*, const juce::String& member, DBusReader& in, DBusWriter& out);
    bool property (const Handler*, const juce::String& interface, const juce::String& name, DBusWriter& out);
    bool accessible (const Handler*, const juce::String& member, DBusReader& in, DBusWriter& out);
    bool application (const juce::String& member, DBusWriter& out);
    bool component (const Handler&, const juce::String& member, DBusReader& in, DBusWriter& out);
    bool action (const Handler&, const juce::String& member, DBusReader& in, DBusWriter& out);
    bool text (const Handler&, const juce::String& member, DBusReader& in, DBusWriter& out);

    const DBusLibrary& lib;
    BusConnection& bus;
    juce::String desktopName, desktopPath;
    int applicationId = 0; // the registry's number for the application

    std::map<const Handler*, std::uint32_t> ids;
    std::map<std::uint32_t, const Handler*> handlers;
    std::uint32_t lastId = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AtspiObjects)
    JUCE_DECLARE_NON_COPYABLE (AtspiObjects)
};
