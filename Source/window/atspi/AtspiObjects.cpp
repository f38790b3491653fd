/*
 * Answers AT-SPI2 method calls that arrive over D-Bus for the framework's accessibility tree.
 * handle resolves a call's object path to an element, the root being nullptr, then dispatches on
 * the interface to properties, accessible, application, component, action or text; each reads its
 * arguments from the call, writes into a prepared reply and returns whether it knew the member,
 * after which handle sends either that reply or an error. Elements get object paths lazily through
 * pathOf, which gives each new handler an id and records it in two maps, handler to id and id to
 * handler, that forget clears when an element goes away. The bus name and path from setDesktop are
 * what the root reports as its parent, and DoAction is queued on the message thread, where it
 * looks its element up again by id.
 */
#include "AtspiObjects.h"

namespace
{
    // An element's path is this prefix followed by its id in decimal.
    const juce::String elementPrefix ("/org/a11y/atspi/accessible/");
    // The protocol's path for no object, sent with an empty bus name.
    const juce::String nullPath ("/org/a11y/atspi/null");
    const char* const propertiesInterface = "org.freedesktop.DBus.Properties";
}

AtspiObjects::AtspiObjects (const DBusLibrary& library, BusConnection& connection) : lib (library), bus (connection) {}

// Erasing both entries means a later call on the old path gets UnknownObject and a queued DoAction
// for it does nothing; should the same handler be seen again, it gets a fresh id.
void AtspiObjects::forget (const Handler& handler)
{
    if (const auto found = ids.find (&handler); found != ids.end())
    {
        handlers.erase (found->second);
        ids.erase (found);
    }
}

void AtspiObjects::setDesktop (const juce::String& busName, const juce::String& path)
{
    desktopName = busName;
    desktopPath = path;
}

// The root is not numbered. Any other handler seen for the first time gets the id after the last
// one given, in both maps, so ids only grow and are never reused.
juce::String AtspiObjects::pathOf (const Handler* handler)
{
    if (handler == nullptr)
        return rootPath;

    auto found = ids.find (handler);

    if (found == ids.end())
    {
        found = ids.emplace (handler, ++lastId).first;
        handlers[lastId] = handler;
    }

    return elementPrefix + juce::String (found->second);
}

/** The element a path names: nullptr for the root; false when there is none. */
bool AtspiObjects::find (const juce::String& path, const Handler*& handler) const
{
    // Reset first, so the handler is nullptr both for the root and on any false return.
    handler = nullptr;

    if (path == rootPath)
        return true;

    if (! path.startsWith (elementPrefix))
        return false;

    // The digits after the prefix are looked up among live ids; an id never given, or one already
    // forgotten, fails.
    const auto id = (std::uint32_t) path.substring (elementPrefix.length()).getLargeIntValue();
    const auto found = handlers.find (id);

    if (found == handlers.end())
        return false;

    handler = found->second;
    return true;
}

DBusHandlerResult AtspiObjects::handle (DBusMessage* message)
{
    // Signals, replies and errors are left for whatever else the connection dispatches to.
    if (lib.dbus_message_get_type (message) != DBUS_MESSAGE_TYPE_METHOD_CALL)
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;

    const auto path = juce::String::fromUTF8 (lib.dbus_message_get_path (message));
    const auto* interfaceName = lib.dbus_message_get_interface (message);
    // A call without an interface field becomes an empty name, which matches none of the branches
    // below, so it is answered with UnknownMethod.
    const auto interface = juce::String::fromUTF8 (interfaceName != nullptr ? interfaceName : "");
    const auto member = juce::String::fromUTF8 (lib.dbus_message_get_member (message));

    // No cache of ours: clients then ask each element what they need.
    if (path == "/org/a11y/atspi/cache" && member == "GetItems")
    {
        // The reply is an empty array with the cache's item signature.
        auto* reply = lib.dbus_message_new_method_return (message);
        DBusWriter out (lib, reply);
        auto none = out.open (DBUS_TYPE_ARRAY, "((so)(so)(so)iiassusau)");
        out.close (none);
        bus.send (reply);
        return DBUS_HANDLER_RESULT_HANDLED;
    }

    // An unknown path gets UnknownObject before any reply is built.
    const Handler* handler = nullptr;

    if (! find (path, handler))
        return replyError (message, "org.freedesktop.DBus.Error.UnknownObject", "No such object: " + path);

    // The reply is made before dispatch so that each branch can write its results straight into
    // it; a branch that does not know the member leaves it unsent.
    auto* reply = lib.dbus_message_new_method_return (message);
    DBusWriter out (lib, reply);
    DBusReader in (lib, message);
    bool answered = false;

    // Properties and Accessible are served for every object, the root included; Application only
    // for the root; Component only for elements; Action and Text only for elements that have them.
    // Value has no branch, so a Value method call is answered with UnknownMethod, while its values
    // can still be read as properties.
    if (interface == propertiesInterface)
        answered = properties (handler, member, in, out);
    else if (interface == AtspiElements::accessibleInterface)
        answered = accessible (handler, member, in, out);
    else if (interface == AtspiElements::applicationInterface && handler == nullptr)
        answered = application (member, out);
    else if (handler != nullptr && interface == AtspiElements::componentInterface)
        answered = component (*handler, member, in, out);
    else if (handler != nullptr && interface == AtspiElements::actionInterface && AtspiElements::hasActions (*handler))
        answered = action (*handler, member, in, out);
    else if (handler != nullptr && interface == AtspiElements::textInterface && AtspiElements::hasText (*handler))
        answered = text (*handler, member, in, out);
    else if (interface == "org.freedesktop.DBus.Introspectable" && member == "Introspect")
        answered = (out.string ("<node/>"), true);

    if (! answered)
    {
        // The partly written reply is dropped and an error is sent in its place.
        lib.dbus_message_unref (reply);
        return replyError (message, "org.freedesktop.DBus.Error.UnknownMethod", interface + "." + member);
    }

    bus.send (reply);
    return DBUS_HANDLER_RESULT_HANDLED;
}

DBusHandlerResult AtspiObjects::replyError (DBusMessage* message, const char* name, const juce::String& text)
{
    // Reported as handled, because an answer, the error, has been sent.
    bus.send (lib.dbus_message_new_error (message, name, text.toRawUTF8()));
    return DBUS_HANDLER_RESULT_HANDLED;
}

void AtspiObjects::reference (DBusWriter& out, const Handler* handler, bool isNull)
{
    // The null reference is what a lookup by index or point returns when it finds nothing;
    // otherwise this connection's unique name and the element's path, given an id here if it has
    // none yet.
    if (isNull)
        out.reference ({}, nullPath);
    else
        out.reference (bus.getUniqueName(), pathOf (handler));
}

void AtspiObjects::parentReference (DBusWriter& out, const Handler* handler)
{
    // The root's parent is the desktop from setDesktop, or the null path while none is known; an
    // element's parent comes from getParent, and a window's nullptr parent becomes the root's
    // path.
    if (handler == nullptr)
        out.reference (desktopName, desktopPath.isNotEmpty() ? desktopPath : nullPath);
    else
        reference (out, AtspiElements::getParent (*handler));
}

//==============================================================================
bool AtspiObjects::properties (const Handler* handler, const juce::String& member, DBusReader& in, DBusWriter& out)
{
    // Get, GetAll and Set each take the interface name as their first argument, so it is read
    // before the member is checked.
    const auto interface = in.string();

    if (member == "Get")
    {
        const auto name = in.string();
        return property (handler, interface, name, out);
    }

    if (member == "GetAll")
    {
        // The names written for each interface by GetAll; each has a case in property below.
        static const std::map<juce::String, juce::StringArray> names {
            { AtspiElements::accessibleInterface, { "Name", "Description", "Parent", "ChildCount", "Locale", "AccessibleId", "HelpText" } },
            { AtspiElements::applicationInterface, { "ToolkitName", "Version", "AtspiVersion", "Id" } },
            { AtspiElements::actionInterface, { "NActions" } },
            { AtspiElements::valueInterface, { "MinimumValue", "MaximumValue", "MinimumIncrement", "CurrentValue", "Text" } },
            { AtspiElements::textInterface, { "CharacterCount", "CaretOffset" } },
        };

        auto all = out.open (DBUS_TYPE_ARRAY, "{sv}");

        // Only an interface the object lists in getInterfaces is filled in; any other gets an
        // empty dictionary, which is still a valid answer.
        if (const auto found = names.find (interface); found != names.end() && AtspiElements::getInterfaces (handler).contains (interface))
        {
            for (const auto& name : found->second)
            {
                auto entry = all.open (DBUS_TYPE_DICT_ENTRY, nullptr);
                entry.string (name);
                property (handler, interface, name, entry);
                all.close (entry);
            }
        }

        out.close (all);
        return true;
    }

    // The only property a client can set is the root's Application Id; because of
    // short-circuiting, the property name is read only once the other tests pass, and any other
    // Set falls through to UnknownMethod.
    if (member == "Set" && handler == nullptr && interface == AtspiElements::applicationInterface && in.string() == "Id")
    {
        auto value = in.enter();
        applicationId = (int) value.integer();
        return true;
    }

    return false;
}

/** One property, written as a variant. */
bool AtspiObjects::property (const Handler* handler, const juce::String& interface, const juce::String& name, DBusWriter& out)
{
    // Opens a variant of the given signature, lets the lambda write into it, closes it and returns
    // true, so each property is answered in one return.
    const auto variant = [&out] (const char* signature, auto write)
    {
        auto v = out.open (DBUS_TYPE_VARIANT, signature);
        write (v);
        out.close (v);
        return true;
    };

    // These hold for the root as well: getName and getChildren accept nullptr, while description,
    // help and id are empty for it.
    if (interface == AtspiElements::accessibleInterface)
    {
        if (name == "Name")
            return variant ("s", [&] (DBusWriter& v) { v.string (AtspiElements::getName (handler)); });
        if (name == "Description")
            return variant ("s", [&] (DBusWriter& v) { v.string (handler != nullptr ? handler->getDescription() : juce::String()); });
        if (name == "HelpText")
            return variant ("s", [&] (DBusWriter& v) { v.string (handler != nullptr ? handler->getHelp() : juce::String()); });
        if (name == "Parent")
            return variant ("(so)", [&] (DBusWriter& v) { parentReference (v, handler); });
        if (name == "ChildCount")
            return variant ("i", [&] (DBusWriter& v) { v.int32 ((int) AtspiElements::getChildren (handler).size()); });
        if (name == "Locale")
            return variant ("s", [&] (DBusWriter& v) { v.string (AtspiElements::getLocale()); });
        if (name == "AccessibleId")
            return variant ("s", [&] (DBusWriter& v) { v.string (handler != nullptr ? handler->getComponent().getComponentID() : juce::String()); });
    }

    // The Application properties exist only on the root.
    if (interface == AtspiElements::applicationInterface && handler == nullptr)
    {
        if (name == "ToolkitName")
            return variant ("s", [] (DBusWriter& v) { v.string ("JUCE"); });
        if (name == "Version")
            return variant ("s", [] (DBusWriter& v) { v.string (juce::SystemStats::getJUCEVersion()); });
        if (name == "AtspiVersion")
            return variant ("s", [] (DBusWriter& v) { v.string ("2.1"); });
        if (name == "Id")
            return variant ("i", [this] (DBusWriter& v) { v.int32 (applicationId); });
    }

    // Past this point every property belongs to an element.
    if (handler == nullptr)
        return false;

    if (interface == AtspiElements::actionInterface && name == "NActions")
        return variant ("i", [&] (DBusWriter& v) { v.int32 ((int) AtspiElements::getActionTypes (*handler).size()); });

    // The range is read once and serves all five names; elements for which hasValue is false have
    // none of them.
    if (interface == AtspiElements::valueInterface && AtspiElements::hasValue (*handler))
    {
        const auto* value = handler->getValueInterface();
        const auto range = value->getRange();

        if (name == "MinimumValue")
            return variant ("d", [&] (DBusWriter& v) { v.real (range.getMinimumValue()); });
        if (name == "MaximumValue")
            return variant ("d", [&] (DBusWriter& v) { v.real (range.getMaximumValue()); });
        if (name == "MinimumIncrement")
            return variant ("d", [&] (DBusWriter& v) { v.real (range.getInterval()); });
        if (name == "CurrentValue")
            return variant ("d", [&] (DBusWriter& v) { v.real (value->getCurrentValue()); });
        if (name == "Text")
            return variant ("s", [&] (DBusWriter& v) { v.string (value->getCurrentValueAsString()); });
    }

    if (interface == AtspiElements::textInterface && AtspiElements::hasText (*handler))
    {
        if (name == "CharacterCount")
            return variant ("i", [&] (DBusWriter& v) { v.int32 (AtspiElements::getText (*handler).length()); });
        // A label's text comes from its title and has no text interface, so it reports -1, as
        // read-only text does.
        if (name == "CaretOffset")
            return variant ("i", [&] (DBusWriter& v)
            {
                auto* text = handler->getTextInterface();
                v.int32 (text != nullptr && ! text->isReadOnly() ? text->getTextInsertionOffset() : -1);
            });
    }

    return false;
}

//==============================================================================
bool AtspiObjects::accessible (const Handler* handler, const juce::String& member, DBusReader& in, DBusWriter& out)
{
    // The root answers as an application; every element maps its framework role.
    if (member == "GetRole")
        return (out.uint32 (handler == nullptr ? AtspiMapping::roleApplication : AtspiMapping::getRole (*handler)), true);

    if (member == "GetRoleName" || member == "GetLocalizedRoleName")
        return (out.string (AtspiMapping::getRoleName (handler == nullptr ? AtspiMapping::roleApplication
                                                                         : AtspiMapping::getRole (*handler))), true);

    if (member == "GetState")
    {
        // The root has no states, so both words are sent as 0.
        const auto states = handler != nullptr ? AtspiElements::getStates (*handler) : AtspiMapping::StateSet {};
        auto array = out.open (DBUS_TYPE_ARRAY, "u");

        for (const auto word : states.words)
            array.uint32 (word);

        out.close (array);
        return true;
    }

    if (member == "GetChildAtIndex")
    {
        const auto index = in.integer();
        const auto children = AtspiElements::getChildren (handler);
        const auto valid = index >= 0 && index < (std::int64_t) children.size();
        // An index below 0 or past the last child yields the null reference rather than an error.
        reference (out, valid ? children[(size_t) index] : nullptr, ! valid);
        return true;
    }

    if (member == "GetChildren")
    {
        auto array = out.open (DBUS_TYPE_ARRAY, "(so)");

        for (auto* child : AtspiElements::getChildren (handler))
            reference (array, child);

        out.close (array);
        return true;
    }

    if (member == "GetIndexInParent")
        return (out.int32 (AtspiElements::indexInParent (handler)), true);

    if (member == "GetRelationSet")
    {
        // None is true here: each element has its own name and description, and none is grouped
        // with another or labels another.
        auto array = out.open (DBUS_TYPE_ARRAY, "(ua(so))");
        out.close (array);
        return true;
    }

    // Only the root carries an attribute, the toolkit's name; elements send an empty dictionary.
    if (member == "GetAttributes")
    {
        auto array = out.open (DBUS_TYPE_ARRAY, "{ss}");

        if (handler == nullptr)
        {
            auto entry = array.open (DBUS_TYPE_DICT_ENTRY, nullptr);
            entry.string ("toolkit");
            entry.string ("JUCE");
            array.close (entry);
        }

        out.close (array);
        return true;
    }

    // Every object, the root included, names the root as its application.
    if (member == "GetApplication")
        return (reference (out, nullptr), true);

    if (member == "GetInterfaces")
    {
        auto array = out.open (DBUS_TYPE_ARRAY, "s");

        for (const auto& name : AtspiElements::getInterfaces (handler))
            array.string (name);

        out.close (array);
        return true;
    }

    return false;
}

bool AtspiObjects::application (const juce::String& member, DBusWriter& out)
{
    if (member == "GetLocale")
        return (out.string (AtspiElements::getLocale()), true);

    // Answered with an empty address.
    if (member == "GetApplicationBusAddress")
        return (out.string ({}), true);

    return false;
}

bool AtspiObjects::component (const Handler& handler, const juce::String& member, DBusReader& in, DBusWriter& out)
{
    if (member == "GetExtents")
    {
        // The coordinate type comes from the call; see coordsScreen and coordsWindow.
        const auto extents = AtspiElements::getExtents (handler, in.integer());
        auto s = out.open (DBUS_TYPE_STRUCT, nullptr);
        s.int32 (extents.getX());
        s.int32 (extents.getY());
        s.int32 (extents.getWidth());
        s.int32 (extents.getHeight());
        out.close (s);
        return true;
    }

    if (member == "GetPosition")
    {
        const auto extents = AtspiElements::getExtents (handler, in.integer());
        out.int32 (extents.getX());
        out.int32 (extents.getY());
        return true;
    }

    if (member == "GetSize")
    {
        // GetSize takes no coordinate type, so the screen's is used.
        const auto extents = AtspiElements::getExtents (handler, AtspiElements::coordsScreen);
        out.int32 (extents.getWidth());
        out.int32 (extents.getHeight());
        return true;
    }

    if (member == "Contains" || member == "GetAccessibleAtPoint")
    {
        // Both members read x, y and then the coordinate type; the point is turned into the
        // framework's screen coordinates and rounded to whole units.
        const auto x = (int) in.integer(), y = (int) in.integer();
        const auto point = AtspiElements::toLogical (handler, { x, y }, in.integer()).roundToInt();

        if (member == "Contains")
            return (out.boolean (handler.getComponent().getScreenBounds().contains (point)), true);

        auto* child = AtspiElements::getChildAt (handler, point);
        // A point over no child yields the null reference.
        reference (out, child, child == nullptr);
        return true;
    }

    // A component on the desktop is a top-level window.
    if (member == "GetLayer")
        return (out.uint32 (handler.getComponent().isOnDesktop() ? 7u : 3u), true); // window, widget

    // No MDI z-order is kept and every element is opaque, so these two answers are fixed.
    if (member == "GetMDIZOrder")
        return (out.int16 (0), true);

    if (member == "GetAlpha")
        return (out.real (1.0), true);

    if (member == "GrabFocus")
    {
        // Focus is only requested for a focusable element; the reply says whether it was
        // requested, not whether it was taken.
        const auto focusable = handler.getCurrentState().isFocusable();

        if (focusable)
            const_cast<Handler&> (handler).grabFocus();

        return (out.boolean (focusable), true);
    }

    return false;
}

bool AtspiObjects::action (const Handler& handler, const juce::String& member, DBusReader& in, DBusWriter& out)
{
    // The action list is built once per call, and indices from the client refer to its order.
    const auto types = AtspiElements::getActionTypes (handler);

    if (member == "GetActions")
    {
        auto array = out.open (DBUS_TYPE_ARRAY, "(sss)");

        for (const auto& type : types)
        {
            auto s = array.open (DBUS_TYPE_STRUCT, nullptr);
            s.string (type.second);
            s.string ({});
            s.string ({});
            array.close (s);
        }

        out.close (array);
        return true;
    }

    // Every member except GetActions takes an index first; an index outside the list gives an
    // empty name or a false result rather than an error.
    const auto index = in.integer();
    const auto valid = index >= 0 && index < (std::int64_t) types.size();

    if (member == "GetName" || member == "GetLocalizedName")
        return (out.string (valid ? types[(size_t) index].second : ""), true);

    if (member == "GetDescription" || member == "GetKeyBinding")
        return (out.string ({}), true);

    if (member == "DoAction")
    {
        // Done after the answer, so that a client is never kept waiting by what the action does.
        if (valid)
            juce::MessageManager::callAsync ([this, alive = juce::WeakReference<AtspiObjects> (this), id = ids[&handler],
                                              type = types[(size_t) index].first]
            {
                if (alive == nullptr)
                    return;

                if (const auto found = handlers.find (id); found != handlers.end())
                    found->second->getActions().invoke (type);
            });

        return (out.boolean (valid), true);
    }

    return false;
}

bool AtspiObjects::text (const Handler& handler, const juce::String& member, DBusReader& in, DBusWriter& out)
{
    const auto whole = AtspiElements::getText (handler);
    const auto length = whole.length();
    // Offsets from the client are clamped to 0..length before they index the text.
    const auto clip = [length] (std::int64_t offset) { return (int) juce::jlimit<std::int64_t> (0, length, offset); };

    if (member == "GetText")
    {
        const auto start = clip (in.integer());
        const auto end = in.integer();
        // A negative end means the end of the text: for "hello", GetText (1, -1) gives "ello".
        out.string (whole.substring (start, end < 0 ? length : clip (end)));
        return true;
    }

    if (member == "GetCharacterAtOffset")
    {
        const auto offset = in.integer();
        // An offset outside the text gives 0 rather than an error.
        return (out.int32 (offset >= 0 && offset < length ? (int) whole[(int) offset] : 0), true);
    }

    if (member == "GetStringAtOffset" || member == "GetTextAtOffset")
    {
        const auto offset = clip (in.integer());
        const auto unit = in.integer();
        // GetTextAtOffset's boundaries: 0 a character, 1 and 2 a word's start or end.
        const auto kind = unit == 0 ? AtspiMapping::TextUnit::character
                        : (unit == 1 || (unit == 2 && member == "GetTextAtOffset")) ? AtspiMapping::TextUnit::word
                                                                                   : AtspiMapping::TextUnit::whole;
        const auto range = AtspiMapping::findTextUnit (whole, offset, kind);
        const auto start = range.getStart(), end = range.getEnd();
        out.string (whole.substring (start, end));
        out.int32 (start);
        out.int32 (end);
        return true;
    }

    // Nothing is ever selected: no selections, and an empty one at 0.
    if (member == "GetNSelections")
        return (out.int32 (0), true);

    if (member == "GetSelection")
    {
        out.int32 (0);
        out.int32 (0);
        return true;
    }

    // The whole text is one run without attributes, from 0 to its length.
    if (member == "GetAttributes" || member == "GetAttributeRun")
    {
        auto array = out.open (DBUS_TYPE_ARRAY, "{ss}");
        out.close (array);
        out.int32 (0);
        out.int32 (length);
        return true;
    }

    if (member == "GetDefaultAttributes" || member == "GetDefaultAttributeSet")
    {
        auto array = out.open (DBUS_TYPE_ARRAY, "{ss}");
        out.close (array);
        return true;
    }

    // GetCharacterExtents reads an offset and a coordinate type, GetRangeExtents a start, an end
    // and a coordinate type; an end before the start becomes an empty range at the start.
    if (member == "GetCharacterExtents" || member == "GetRangeExtents")
    {
        const auto start = clip (in.integer());
        const auto end = member == "GetRangeExtents" ? clip (in.integer()) : start + 1;
        const auto extents = AtspiElements::toClient (handler, AtspiElements::getTextBounds (handler, { start, juce::jmax (start, end) }),
                                                      in.integer());
        out.int32 (extents.getX());
        out.int32 (extents.getY());
        out.int32 (extents.getWidth());
        out.int32 (extents.getHeight());
        return true;
    }

    if (member == "GetOffsetAtPoint")
    {
        const auto x = (int) in.integer(), y = (int) in.integer();
        // Gives -1 where no character is drawn at the point.
        return (out.int32 (AtspiElements::getOffsetAt (handler, AtspiElements::toLogical (handler, { x, y }, in.integer()))), true);
    }

    if (member == "GetBoundedRanges")
    {
        // No bounded ranges are reported; the array is always empty.
        auto array = out.open (DBUS_TYPE_ARRAY, "(iisv)");
        out.close (array);
        return true;
    }

    return false;
}
