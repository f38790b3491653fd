/*
 * A single Bridge, kept in a function-local static Instance, connects the application to the
 * AT-SPI accessibility bus and turns framework accessibility events into AT-SPI signals.
 * AtspiBridge::elementEvent counts open windows. The first windowOpened reads the environment
 * once, makes the Bridge and connects it after startDelayMs, and the last windowClosed destroys
 * it. connect either opens the accessibility bus named in the environment or asks the session bus
 * for its address, then registers through the registry's Embed call. Until that reply arrives,
 * registered stays false and every event except destroyed is dropped. Method calls from clients
 * reach AtspiObjects through the fallback handler registered under "/org/a11y/atspi".
 */
#include "AtspiBridge.h"

#include "AtspiElements.h"
#include "AtspiObjects.h"
#include "BusConnection.h"
#include "DBusLibrary.h"
#include "DBusMessage.h"

#include <memory>

namespace
{
    using Handler = juce::AccessibilityHandler;

    //==============================================================================
    /** The bridge: finds the accessibility bus, registers the application with the registry,
        and tells clients what changes.
    */
    class Bridge
    {
    public:
        // The library is held by reference, so it must outlive the bridge and every connection it
        // opens.
        explicit Bridge (const DBusLibrary& library) : lib (library) {}

        // objects goes first because it was built on *a11y and answers on it; the connections go
        // after it.
        ~Bridge()
        {
            objects.reset();
            a11y.reset();
            session.reset();
        }

        void connect (const juce::String& bus)
        {
            // findBus tags the address with its kind; fromFirstOccurrenceOf strips only that tag,
            // so "session:unix:path=X" becomes "unix:path=X" and the colons inside the address
            // survive.
            if (bus.startsWith ("accessibility:"))
            {
                connectToAccessibilityBus (bus.fromFirstOccurrenceOf (":", false, false));
                return;
            }

            session = BusConnection::open (lib, bus.fromFirstOccurrenceOf (":", false, false));

            if (session == nullptr)
                return;

            session->sayHello ([this]
            {
                // An accessibility bus that starts later, as when a screen reader is started, is
                // heard of and asked for then.
                session->watchName ("org.a11y.Bus", [this] { askForAccessibilityBus(); });
                // Asks at once for a bus that runs already; the watch above covers one that
                // appears later.
                askForAccessibilityBus();
            });
        }

        //==============================================================================
        void elementEvent (const Handler& handler, AtspiBridge::ElementEvent event)
        {
            using E = AtspiBridge::ElementEvent;

            // destroyed is handled even before registration, so no dangling pointer stays in
            // objects, focused or activeWindow.
            if (event == E::destroyed)
            {
                forget (handler);
                return;
            }

            // Events before the Embed reply are lost; embed replays the active window and focus
            // once it succeeds.
            if (! registered)
                return;

            switch (event)
            {
                case E::focusChanged:   focusChanged (handler); break;
                case E::windowOpened:   windowOpened (handler); break;
                case E::windowClosed:   windowClosed (handler); break;
                // created and movedOrResized send nothing; destroyed only completes the switch,
                // having returned above.
                case E::created:
                case E::destroyed:
                case E::movedOrResized: break;
            }
        }

        void frameworkEvent (const Handler& handler, juce::AccessibilityEvent event)
        {
            if (! registered)
                return;

            switch (event)
            {
                // A checkable control reports its checked state; one with a valid value range also
                // reports its new value as a double.
                case juce::AccessibilityEvent::valueChanged:
                {
                    const auto state = handler.getCurrentState();

                    if (state.isCheckable())
                        emitObject (handler, "StateChanged", "checked", state.isChecked() ? 1 : 0);

                    if (AtspiElements::hasValue (handler))
                        emitObject (handler, "PropertyChange", "accessible-value", 0, [&handler] (DBusWriter& v)
                                    { v.real (handler.getValueInterface()->getCurrentValue()); }, DBUS_TYPE_DOUBLE_AS_STRING);
                    break;
                }

                case juce::AccessibilityEvent::titleChanged:
                    emitObject (handler, "PropertyChange", "accessible-name", 0, [&handler] (DBusWriter& v)
                                { v.string (handler.getTitle()); }, DBUS_TYPE_STRING_AS_STRING);
                    emitObject (handler, "PropertyChange", "accessible-description", 0, [&handler] (DBusWriter& v)
                                { v.string (handler.getDescription()); }, DBUS_TYPE_STRING_AS_STRING);

                    // A notification speaks when it shows with something to say.
                    if (AtspiMapping::getRole (handler) == AtspiMapping::roleNotification
                        && handler.getComponent().isShowing() && handler.getTitle().isNotEmpty())
                        emitObject (handler, "StateChanged", "showing", 1);

                    break;

                case juce::AccessibilityEvent::structureChanged:
                    // Sent with index 0 and no child reference, so a client only learns that the
                    // children changed and must read them again.
                    emitObject (handler, "ChildrenChanged", "add", 0);
                    break;

                case juce::AccessibilityEvent::textChanged:
                {
                    const auto text = AtspiElements::getText (handler);
                    // The whole text is reported as an insert at offset 0, with its length in
                    // detail2. For "abc" that is detail "insert", detail1 0, detail2 3 and data
                    // "abc".
                    emitObject (handler, "TextChanged", "insert", 0, [&text] (DBusWriter& v) { v.string (text); },
                                DBUS_TYPE_STRING_AS_STRING, text.length());
                    break;
                }

                // Selection changes send no signal.
                case juce::AccessibilityEvent::textSelectionChanged:
                case juce::AccessibilityEvent::rowSelectionChanged:
                    break;
            }
        }

        void announce (const juce::String& text)
        {
            if (! registered)
                return;

            // An announcement comes from the application root and carries the text both as its
            // detail and as its data.
            emitSignal (AtspiObjects::rootPath, "org.a11y.atspi.Event.Object", "Announcement", text, 0, 0,
                        [&text] (DBusWriter& v) { v.string (text); }, DBUS_TYPE_STRING_AS_STRING);
        }

    private:
        //==============================================================================
        void askForAccessibilityBus()
        {
            // Asks the session bus's org.a11y.Bus service for the accessibility bus's address.
            auto* ask = lib.dbus_message_new_method_call ("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
            // Only a bus that runs already: none is started for a program nobody listens to.
            lib.dbus_message_set_auto_start (ask, FALSE);
            session->send (ask, [this] (DBusMessage* reply)
            {
                DBusReader reader (lib, reply);
                const auto address = reader.string();

                // The session bus is needed no more; ended once this call has returned.
                juce::MessageManager::callAsync ([this, address, alive = juce::WeakReference<Bridge> (this)]
                {
                    // alive guards a Bridge destroyed before this runs. The check on a11y ignores
                    // a second reply, since the name watch and the first ask can both answer. With
                    // an empty address the session stays open.
                    if (alive == nullptr || address.isEmpty() || a11y != nullptr)
                        return;

                    // The session connection is dropped before the accessibility bus is opened.
                    session.reset();
                    connectToAccessibilityBus (address);
                });
            });
        }

        void connectToAccessibilityBus (const juce::String& address)
        {
            // If the open fails, a11y stays null, emitSignal drops every event and the bridge
            // stays unregistered.
            a11y = BusConnection::open (lib, address);

            if (a11y == nullptr)
                return;

            // registered is cleared at once so no event is sent on a dead bus. The connection is
            // destroyed later on the message thread, not inside its own callback, and alive guards
            // a Bridge gone by then.
            a11y->onDisconnected = [this]
            {
                registered = false;
                juce::MessageManager::callAsync ([this, alive = juce::WeakReference<Bridge> (this)]
                {
                    if (alive == nullptr)
                        return;

                    objects.reset();
                    a11y.reset();
                });
            };

            // Made before the fallback is registered, so incoming calls find it.
            objects = std::make_unique<AtspiObjects> (lib, *a11y);
            // Only the message function is set. The table is shared, and the user data passed with
            // it tells the bridge.
            static const DBusObjectPathVTable table { nullptr, &Bridge::handleMessage, nullptr, nullptr, nullptr, nullptr };
            // As a fallback, every object path under "/org/a11y/atspi" is dispatched to
            // handleMessage.
            lib.dbus_connection_register_fallback (a11y->get(), "/org/a11y/atspi", &table, this);

            // Registration waits until the connection has said hello and knows its unique name.
            a11y->sayHello ([this] { embed(); });
        }

        /** Registration: the registry's desktop takes the application's root as its child. */
        void embed()
        {
            auto* call = lib.dbus_message_new_method_call ("org.a11y.atspi.Registry", AtspiObjects::rootPath.toRawUTF8(),
                                                           "org.a11y.atspi.Socket", "Embed");
            // The application's root is sent as a (bus name, object path) reference.
            DBusWriter (lib, call).reference (a11y->getUniqueName(), AtspiObjects::rootPath);

            a11y->send (call, [this] (DBusMessage* reply)
            {
                DBusReader reader (lib, reply);
                // The reply holds the desktop's reference as a struct: its bus name first, then
                // its path, read in that order.
                auto desktop = reader.enter();
                const auto desktopName = desktop.string();
                objects->setDesktop (desktopName, desktop.string());
                // Events pass only from here on.
                registered = true;

                // What happened before: the window active now and the control in focus.
                for (auto* window : AtspiElements::getWindows())
                    if (window->getComponent().getPeer() != nullptr && window->getComponent().getPeer()->isFocused())
                        activate (*window);

                if (auto* inFocus = AtspiElements::findFocused())
                    focusChanged (*inFocus);
            });
        }

        // Called by libdbus with the bridge passed at registration. With no objects yet or any
        // more, NOT_YET_HANDLED leaves the message to other handlers.
        static DBusHandlerResult handleMessage (DBusConnection*, DBusMessage* message, void* data)
        {
            auto& bridge = *static_cast<Bridge*> (data);
            return bridge.objects != nullptr ? bridge.objects->handle (message) : DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        }

        void forget (const Handler& handler)
        {
            if (objects != nullptr)
                objects->forget (handler);

            if (focused == &handler)
                focused = nullptr;

            if (activeWindow == &handler)
                activeWindow = nullptr;
        }

        //==============================================================================
        // Events.
        void emitSignal (const juce::String& path, const char* interface, const char* member, const juce::String& detail,
                         int detail1, int detail2, const std::function<void (DBusWriter&)>& writeData, const char* dataSignature)
        {
            if (a11y == nullptr)
                return;

            // The body is a string detail, two int32 values, a variant and an empty a{sv} property
            // dictionary, in that order.
            auto* signal = lib.dbus_message_new_signal (path.toRawUTF8(), interface, member);
            DBusWriter out (lib, signal);
            out.string (detail);
            out.int32 (detail1);
            out.int32 (detail2);
            auto data = out.open (DBUS_TYPE_VARIANT, dataSignature);
            writeData (data);
            out.close (data);
            auto properties = out.open (DBUS_TYPE_ARRAY, "{sv}");
            out.close (properties);
            a11y->send (signal);
        }

        // Without data, the variant carries int32 0.
        void emitObject (const Handler& handler, const char* member, const char* detail, int detail1,
                         const std::function<void (DBusWriter&)>& writeData = [] (DBusWriter& v) { v.int32 (0); },
                         const char* dataSignature = DBUS_TYPE_INT32_AS_STRING, int detail2 = 0)
        {
            emitSignal (objects->pathOf (&handler), "org.a11y.atspi.Event.Object", member, detail, detail1, detail2, writeData, dataSignature);
        }

        // Window events carry the window's title as their data.
        void emitWindow (const Handler& window, const char* member)
        {
            const auto name = window.getTitle();
            emitSignal (objects->pathOf (&window), "org.a11y.atspi.Event.Window", member, {}, 0, 0,
                        [&name] (DBusWriter& v) { v.string (name); }, DBUS_TYPE_STRING_AS_STRING);
        }

        // Calling it again for the active window does nothing. Otherwise the old window loses
        // active state and gets Deactivate before the new one is activated.
        void activate (const Handler& window)
        {
            if (activeWindow == &window)
                return;

            if (activeWindow != nullptr)
            {
                emitObject (*activeWindow, "StateChanged", "active", 0);
                emitWindow (*activeWindow, "Deactivate");
            }

            activeWindow = &window;
            emitObject (window, "StateChanged", "active", 1);
            emitWindow (window, "Activate");
        }

        void focusChanged (const Handler& handler)
        {
            // Gaining focus activates the control's window first, then moves the focused state
            // from the previous control to this one.
            if (handler.hasFocus (false))
            {
                activate (*AtspiElements::getWindowOf (handler));

                if (focused != nullptr && focused != &handler)
                    emitObject (*focused, "StateChanged", "focused", 0);

                focused = &handler;
                emitObject (handler, "StateChanged", "focused", 1);
                return;
            }

            // A loss of focus is reported only for the control tracked as focused.
            if (focused == &handler)
            {
                emitObject (handler, "StateChanged", "focused", 0);
                focused = nullptr;
            }
        }

        void windowOpened (const Handler& window)
        {
            emitWindow (window, "Create");
            const auto windows = AtspiElements::getWindows();
            // The window's position among the peers' windows. A window not found gives the list's
            // size, e.g. 2 for a third window missing from a list of two.
            const auto index = std::find (windows.begin(), windows.end(), &window) - windows.begin();
            emitSignal (AtspiObjects::rootPath, "org.a11y.atspi.Event.Object", "ChildrenChanged", "add", (int) index, 0,
                        [this, &window] (DBusWriter& v) { objects->reference (v, &window); }, "(so)");
        }

        void windowClosed (const Handler& window)
        {
            // The closing window loses its active window without a StateChanged signal.
            if (activeWindow == &window)
            {
                emitWindow (window, "Deactivate");
                activeWindow = nullptr;
            }

            emitWindow (window, "Destroy");
            // The removal is sent with index 0 and the window's reference.
            emitSignal (AtspiObjects::rootPath, "org.a11y.atspi.Event.Object", "ChildrenChanged", "remove", 0, 0,
                        [this, &window] (DBusWriter& v) { objects->reference (v, &window); }, "(so)");
        }

        //==============================================================================
        const DBusLibrary& lib;
        // session lives only while the accessibility bus's address is asked for; a11y is the
        // accessibility bus itself.
        std::unique_ptr<BusConnection> session, a11y;
        std::unique_ptr<AtspiObjects> objects; // after the connection it answers on
        bool registered = false;
        // Kept to send the matching loss when focus or activation moves; forget clears them when
        // their handler is destroyed.
        const Handler* focused = nullptr;
        const Handler* activeWindow = nullptr;

        JUCE_DECLARE_WEAK_REFERENCEABLE (Bridge)
        JUCE_DECLARE_NON_COPYABLE (Bridge)
    };

    //==============================================================================
    /** The one bridge, made when the first window opens where a bus can be there, ended with the
        last window.
    */
    struct Instance
    {
        std::unique_ptr<Bridge> bridge;
        // Once decided, an empty bus keeps the bridge from ever starting.
        bool decided = false; // the environment was read: it is read once
        juce::String bus;
        // The number of open windows; the bridge ends when it falls to zero.
        int windows = 0;
    };

    Instance& instance()
    {
        // Created on first use and shared by every entry point in this file.
        static Instance one;
        return one;
    }

    // After the first window has had time for its first frame, which the connection must not slow.
    constexpr int startDelayMs = 100;
}

//==============================================================================
juce::String AtspiBridge::findBus()
{
    const auto variable = [] (const char* name) { return juce::SystemStats::getEnvironmentVariable (name, {}); };

    // NO_AT_BRIDGE=1 turns the bridge off whatever else is set. Otherwise the accessibility bus's
    // own address wins over the session bus.
    if (variable ("NO_AT_BRIDGE") == "1")
        return {};

    if (const auto address = variable ("AT_SPI_BUS_ADDRESS"); address.isNotEmpty())
        return "accessibility:" + address;

    if (const auto address = variable ("DBUS_SESSION_BUS_ADDRESS"); address.isNotEmpty())
        return "session:" + address;

    // The bus a systemd user session has in its runtime folder, without the variable.
    if (const auto runtime = variable ("XDG_RUNTIME_DIR"); runtime.startsWithChar ('/'))
        if (const auto socket = juce::File (runtime).getChildFile ("bus"); socket.exists())
            return "session:unix:path=" + socket.getFullPathName();

    // No bus known means no bridge.
    return {};
}

void AtspiBridge::elementEvent (const juce::AccessibilityHandler& handler, ElementEvent event)
{
    auto& one = instance();

    if (event == ElementEvent::windowOpened)
    {
        ++one.windows;

        if (! one.decided)
        {
            one.decided = true;
            one.bus = findBus();
        }

        // When the library cannot be loaded, no bridge is made, and the next windowOpened tries
        // again because bus is still set.
        if (one.bus.isNotEmpty() && one.bridge == nullptr)
        {
            if (auto* library = DBusLibrary::get())
            {
                one.bridge = std::make_unique<Bridge> (*library);
                // The weak reference covers a last window closed within the delay, which destroys
                // the bridge before it connects.
                juce::Timer::callAfterDelay (startDelayMs, [alive = juce::WeakReference<Bridge> (one.bridge.get())]
                {
                    if (alive != nullptr)
                        alive->connect (instance().bus);
                });
            }
        }
    }

    // The new bridge also gets this windowOpened, but drops it while it is unregistered.
    if (one.bridge != nullptr)
        one.bridge->elementEvent (handler, event);

    // Forwarded before the count drops, so the last window's Destroy is still sent. Clamping at
    // zero absorbs closes without a matching open.
    if (event == ElementEvent::windowClosed && --one.windows <= 0)
    {
        one.windows = 0;
        one.bridge = nullptr;
    }
}

void AtspiBridge::frameworkEvent (const juce::AccessibilityHandler& handler, juce::AccessibilityEvent event)
{
    // Without a bridge, framework events and announcements are ignored.
    if (auto& bridge = instance().bridge)
        bridge->frameworkEvent (handler, event);
}

void AtspiBridge::announce (const juce::String& text)
{
    if (auto& bridge = instance().bridge)
        bridge->announce (text);
}
