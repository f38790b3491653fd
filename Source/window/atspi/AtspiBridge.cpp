#include "AtspiBridge.h"

#include "AtspiMapping.h"
#include "DBusLibrary.h"
#include "DBusMessage.h"

#include <map>
#include <memory>

namespace
{
    using Handler = juce::AccessibilityHandler;

    const juce::String rootPath ("/org/a11y/atspi/accessible/root");
    const juce::String elementPrefix ("/org/a11y/atspi/accessible/");
    const juce::String nullPath ("/org/a11y/atspi/null");

    const char* const accessibleInterface = "org.a11y.atspi.Accessible";
    const char* const applicationInterface = "org.a11y.atspi.Application";
    const char* const componentInterface = "org.a11y.atspi.Component";
    const char* const actionInterface = "org.a11y.atspi.Action";
    const char* const valueInterface = "org.a11y.atspi.Value";
    const char* const textInterface = "org.a11y.atspi.Text";
    const char* const propertiesInterface = "org.freedesktop.DBus.Properties";

    // AT-SPI2's coordinate types.
    constexpr std::int64_t coordsScreen = 0, coordsWindow = 1;

    //==============================================================================
    /** One connection to a bus, read and written on the message thread without ever waiting:
        the socket is watched by the framework's loop, and what cannot be written at once is
        written when a timer next looks.
    */
    class BusConnection : private juce::Timer
    {
    public:
        BusConnection (const DBusLibrary& library, DBusConnection* opened) : lib (library), connection (opened)
        {
            lib.dbus_connection_set_exit_on_disconnect (connection, FALSE);
            int fd = -1;

            if (lib.dbus_connection_get_unix_fd (connection, &fd) && fd >= 0)
            {
                socket = fd;
                juce::LinuxEventLoop::registerFdCallback (socket, [this] (int) { pump(); });
            }
        }

        ~BusConnection() override
        {
            stopTimer();

            if (socket >= 0)
                juce::LinuxEventLoop::unregisterFdCallback (socket);

            lib.dbus_connection_close (connection);
            lib.dbus_connection_unref (connection);
        }

        static std::unique_ptr<BusConnection> open (const DBusLibrary& lib, const juce::String& address)
        {
            DBusError error;
            lib.dbus_error_init (&error);
            auto* opened = lib.dbus_connection_open_private (address.toRawUTF8(), &error);
            lib.dbus_error_free (&error);

            return opened != nullptr ? std::make_unique<BusConnection> (lib, opened) : nullptr;
        }

        /** Sends a message, which it takes; a reply, if one is wanted, goes to onReply. */
        void send (DBusMessage* message, std::function<void (DBusMessage*)> onReply = nullptr)
        {
            if (onReply == nullptr)
            {
                lib.dbus_connection_send (connection, message, nullptr);
            }
            else
            {
                DBusPendingCall* pending = nullptr;

                if (lib.dbus_connection_send_with_reply (connection, message, &pending, DBUS_TIMEOUT_INFINITE) && pending != nullptr)
                {
                    auto* callback = new std::function<void (DBusMessage*)> (std::move (onReply));
                    lib.dbus_pending_call_set_notify (pending, &BusConnection::replied, callback,
                                                      [] (void* data) { delete static_cast<std::function<void (DBusMessage*)>*> (data); });
                    lib.dbus_pending_call_unref (pending);
                }
            }

            lib.dbus_message_unref (message);
            pump();
        }

        /** Asks the bus for this connection's name, then calls back; the library's own way waits. */
        void sayHello (std::function<void()> then)
        {
            auto* hello = lib.dbus_message_new_method_call ("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                            "org.freedesktop.DBus", "Hello");
            send (hello, [this, then = std::move (then)] (DBusMessage* reply)
            {
                DBusReader reader (lib, reply);
                const auto name = reader.string();

                if (name.isEmpty())
                    return;

                uniqueName = name;
                lib.dbus_bus_set_unique_name (connection, name.toRawUTF8());
                then();
            });
        }

        DBusConnection* get() const noexcept { return connection; }
        const juce::String& getUniqueName() const noexcept { return uniqueName; }
        bool isConnected() const { return lib.dbus_connection_get_is_connected (connection) != 0; }

        /** Called when the bus has gone. */
        std::function<void()> onDisconnected;

    private:
        static void replied (DBusPendingCall* pending, void* data)
        {
            auto& callback = *static_cast<std::function<void (DBusMessage*)>*> (data);
            auto* lib = DBusLibrary::get();
            auto* reply = lib->dbus_pending_call_steal_reply (pending);

            if (reply == nullptr)
                return;

            if (lib->dbus_message_get_type (reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN)
                callback (reply);

            lib->dbus_message_unref (reply);
        }

        void pump()
        {
            // A weak hold: a dispatched message may end this connection's owner.
            const juce::WeakReference<BusConnection> self (this);

            lib.dbus_connection_read_write (connection, 0);

            // A message sent while one is being answered is only written: the library's dispatch
            // would wait for itself.
            if (! dispatching)
            {
                dispatching = true;

                while (self != nullptr && lib.dbus_connection_dispatch (connection) == DBUS_DISPATCH_DATA_REMAINS)
                {
                }

                if (self == nullptr)
                    return;

                dispatching = false;
            }

            if (! isConnected())
            {
                stopTimer();

                if (onDisconnected != nullptr)
                    onDisconnected();

                return;
            }

            // A peer that reads slowly: what is left is written when it can take it.
            if (lib.dbus_connection_has_messages_to_send (connection))
                startTimer (10);
            else
                stopTimer();
        }

        void timerCallback() override { pump(); }

        const DBusLibrary& lib;
        DBusConnection* connection;
        int socket = -1;
        bool dispatching = false;
        juce::String uniqueName;

        JUCE_DECLARE_WEAK_REFERENCEABLE (BusConnection)
        JUCE_DECLARE_NON_COPYABLE (BusConnection)
    };

    //==============================================================================
    class Bridge
    {
    public:
        explicit Bridge (const DBusLibrary& library) : lib (library) {}

        ~Bridge()
        {
            a11y.reset();
            session.reset();
        }

        void connect (const juce::String& bus)
        {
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
                        if (alive == nullptr)
                            return;

                        session.reset();

                        if (address.isNotEmpty())
                            connectToAccessibilityBus (address);
                    });
                });
            });
        }

        bool isRegistered() const noexcept { return registered; }

        //==============================================================================
        void elementEvent (const Handler& handler, AtspiBridge::ElementEvent event)
        {
            using E = AtspiBridge::ElementEvent;

            if (event == E::destroyed)
            {
                forget (handler);
                return;
            }

            if (! registered)
                return;

            switch (event)
            {
                case E::focusChanged:   focusChanged (handler); break;
                case E::windowOpened:   windowOpened (handler); break;
                case E::windowClosed:   windowClosed (handler); break;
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
                case juce::AccessibilityEvent::valueChanged:
                {
                    const auto state = handler.getCurrentState();

                    if (state.isCheckable())
                        emitObject (handler, "StateChanged", "checked", state.isChecked() ? 1 : 0);

                    if (hasValue (handler))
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
                    emitObject (handler, "ChildrenChanged", "add", 0);
                    break;

                case juce::AccessibilityEvent::textChanged:
                {
                    const auto text = getText (handler);
                    emitObject (handler, "TextChanged", "insert", 0, [&text] (DBusWriter& v) { v.string (text); },
                                DBUS_TYPE_STRING_AS_STRING, text.length());
                    break;
                }

                case juce::AccessibilityEvent::textSelectionChanged:
                case juce::AccessibilityEvent::rowSelectionChanged:
                    break;
            }
        }

        void announce (const juce::String& text)
        {
            if (! registered)
                return;

            emitSignal (rootPath, "org.a11y.atspi.Event.Object", "Announcement", text, 0, 0,
                        [&text] (DBusWriter& v) { v.string (text); }, DBUS_TYPE_STRING_AS_STRING);
        }

    private:
        //==============================================================================
        void connectToAccessibilityBus (const juce::String& address)
        {
            a11y = BusConnection::open (lib, address);

            if (a11y == nullptr)
                return;

            a11y->onDisconnected = [this]
            {
                registered = false;
                juce::MessageManager::callAsync ([this, alive = juce::WeakReference<Bridge> (this)]
                {
                    if (alive != nullptr)
                        a11y.reset();
                });
            };

            static const DBusObjectPathVTable table { nullptr, &Bridge::handleMessage, nullptr, nullptr, nullptr, nullptr };
            lib.dbus_connection_register_fallback (a11y->get(), "/org/a11y/atspi", &table, this);

            a11y->sayHello ([this] { embed(); });
        }

        /** Registration: the registry's desktop takes the application's root as its child. */
        void embed()
        {
            auto* call = lib.dbus_message_new_method_call ("org.a11y.atspi.Registry", rootPath.toRawUTF8(),
                                                           "org.a11y.atspi.Socket", "Embed");
            DBusWriter (lib, call).reference (a11y->getUniqueName(), rootPath);

            a11y->send (call, [this] (DBusMessage* reply)
            {
                DBusReader reader (lib, reply);
                auto desktop = reader.enter();
                desktopName = desktop.string();
                desktopPath = desktop.string();
                registered = true;

                // What happened before: the window active now and the control in focus.
                for (auto* window : getWindows())
                    if (window->getComponent().getPeer() != nullptr && window->getComponent().getPeer()->isFocused())
                        activate (*window);

                if (auto* inFocus = findFocused())
                    focusChanged (*inFocus);
            });
        }

        //==============================================================================
        // Elements and their paths.
        juce::String pathOf (const Handler* handler)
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

        void forget (const Handler& handler)
        {
            if (const auto found = ids.find (&handler); found != ids.end())
            {
                handlers.erase (found->second);
                ids.erase (found);
            }

            if (focused == &handler)
                focused = nullptr;

            if (activeWindow == &handler)
                activeWindow = nullptr;
        }

        /** The element a path names: nullptr for the root; false when there is none. */
        bool find (const juce::String& path, const Handler*& handler) const
        {
            handler = nullptr;

            if (path == rootPath)
                return true;

            if (! path.startsWith (elementPrefix))
                return false;

            const auto id = (std::uint32_t) path.substring (elementPrefix.length()).getLargeIntValue();
            const auto found = handlers.find (id);

            if (found == handlers.end())
                return false;

            handler = found->second;
            return true;
        }

        static std::vector<const Handler*> getWindows()
        {
            std::vector<const Handler*> windows;

            for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
                if (auto* peer = juce::ComponentPeer::getPeer (i))
                    if (auto* handler = peer->getComponent().getAccessibilityHandler(); handler != nullptr && ! handler->isIgnored())
                        windows.push_back (handler);

            return windows;
        }

        static std::vector<const Handler*> getChildren (const Handler* handler)
        {
            if (handler == nullptr)
                return getWindows();

            std::vector<const Handler*> children;

            for (auto* child : handler->getChildren())
                children.push_back (child);

            return children;
        }

        /** The framework lists an element among the children of its nearest focus container or
            window only: that is its parent here too, so that a client walking up finds it where it
            walked down.
        */
        static const Handler* getParent (const Handler& handler)
        {
            auto* parent = handler.getParent();

            while (parent != nullptr && ! parent->getComponent().isFocusContainer()
                   && parent->getComponent().getParentComponent() != nullptr)
                parent = parent->getParent();

            return parent;
        }

        static const Handler* getWindowOf (const Handler& handler)
        {
            const auto* window = &handler;

            while (auto* parent = getParent (*window))
                window = parent;

            return window;
        }

        const Handler* findFocused()
        {
            for (auto* window : getWindows())
                if (auto* found = const_cast<Handler*> (window)->getChildFocus(); found != nullptr && found->hasFocus (false))
                    return found;

            return nullptr;
        }

        //==============================================================================
        // What an element is.
        static bool hasValue (const Handler& handler)
        {
            auto* value = handler.getValueInterface();
            return value != nullptr && value->getRange().isValid();
        }

        static bool hasText (const Handler& handler)
        {
            const auto role = handler.getRole();
            return handler.getTextInterface() != nullptr || role == juce::AccessibilityRole::label
                   || role == juce::AccessibilityRole::staticText;
        }

        static juce::String getText (const Handler& handler)
        {
            if (auto* text = handler.getTextInterface())
                return text->getText ({ 0, text->getTotalNumCharacters() });

            return handler.getTitle();
        }

        static bool hasActions (const Handler& handler)
        {
            return ! getActionTypes (handler).empty();
        }

        static std::vector<std::pair<juce::AccessibilityActionType, const char*>> getActionTypes (const Handler& handler)
        {
            using A = juce::AccessibilityActionType;
            static const std::pair<A, const char*> known[] = {
                { A::press, "click" }, { A::toggle, "toggle" }, { A::focus, "focus" }, { A::showMenu, "show menu" },
            };

            std::vector<std::pair<A, const char*>> types;

            for (const auto& type : known)
                if (handler.getActions().contains (type.first))
                    types.push_back (type);

            return types;
        }

        AtspiMapping::StateSet getStates (const Handler& handler) const
        {
            const auto& component = handler.getComponent();
            AtspiMapping::Situation situation;
            situation.enabled = component.isEnabled();
            situation.visible = component.isVisible();
            situation.showing = component.isShowing();
            situation.isWindow = component.isOnDesktop();
            situation.activeWindow = situation.isWindow && component.getPeer() != nullptr && component.getPeer()->isFocused();
            situation.readOnlyText = hasText (handler) && (handler.getTextInterface() == nullptr || handler.getTextInterface()->isReadOnly());
            return AtspiMapping::getStates (handler.getCurrentState(), situation);
        }

        static juce::Rectangle<int> getExtents (const Handler& handler, std::int64_t coordType)
        {
            const auto& component = handler.getComponent();
            const auto screenBounds = component.getScreenBounds();
            const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (screenBounds);

            if (display == nullptr)
                return {};

            auto extents = AtspiMapping::toScreenPixels (screenBounds, *display);

            if (coordType == coordsWindow)
                extents.setPosition (extents.getPosition()
                                     - AtspiMapping::toScreenPixels (getWindowOf (handler)->getComponent().getScreenBounds(), *display).getPosition());
            else if (coordType != coordsScreen)
                if (auto* parent = getParent (handler))
                    extents.setPosition (extents.getPosition()
                                         - AtspiMapping::toScreenPixels (parent->getComponent().getScreenBounds(), *display).getPosition());

            return extents;
        }

        juce::Point<int> toLogical (const Handler& handler, juce::Point<int> point, std::int64_t coordType)
        {
            const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (handler.getComponent().getScreenBounds());

            if (display == nullptr)
                return point;

            if (coordType == coordsWindow)
                point += AtspiMapping::toScreenPixels (getWindowOf (handler)->getComponent().getScreenBounds(), *display).getPosition();
            else if (coordType != coordsScreen)
                if (auto* parent = getParent (handler))
                    point += AtspiMapping::toScreenPixels (parent->getComponent().getScreenBounds(), *display).getPosition();

            return AtspiMapping::fromScreenPixels (point, *display);
        }

        juce::StringArray getInterfaces (const Handler* handler) const
        {
            if (handler == nullptr)
                return { accessibleInterface, applicationInterface };

            juce::StringArray interfaces { accessibleInterface, componentInterface };

            if (hasActions (*handler))
                interfaces.add (actionInterface);

            if (hasValue (*handler))
                interfaces.add (valueInterface);

            if (hasText (*handler))
                interfaces.add (textInterface);

            return interfaces;
        }

        //==============================================================================
        // Messages.
        static DBusHandlerResult handleMessage (DBusConnection*, DBusMessage* message, void* data)
        {
            return static_cast<Bridge*> (data)->handle (message);
        }

        DBusHandlerResult handle (DBusMessage* message)
        {
            if (lib.dbus_message_get_type (message) != DBUS_MESSAGE_TYPE_METHOD_CALL)
                return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;

            const auto path = juce::String::fromUTF8 (lib.dbus_message_get_path (message));
            const auto* interfaceName = lib.dbus_message_get_interface (message);
            const auto interface = juce::String::fromUTF8 (interfaceName != nullptr ? interfaceName : "");
            const auto member = juce::String::fromUTF8 (lib.dbus_message_get_member (message));

            // No cache of ours: clients then ask each element what they need.
            if (path == "/org/a11y/atspi/cache" && member == "GetItems")
            {
                auto* reply = lib.dbus_message_new_method_return (message);
                DBusWriter out (lib, reply);
                auto none = out.open (DBUS_TYPE_ARRAY, "((so)(so)(so)iiassusau)");
                out.close (none);
                a11y->send (reply);
                return DBUS_HANDLER_RESULT_HANDLED;
            }

            const Handler* handler = nullptr;

            if (! find (path, handler))
                return replyError (message, "org.freedesktop.DBus.Error.UnknownObject", "No such object: " + path);

            auto* reply = lib.dbus_message_new_method_return (message);
            DBusWriter out (lib, reply);
            DBusReader in (lib, message);
            bool answered = false;

            if (interface == propertiesInterface)
                answered = properties (handler, member, in, out);
            else if (interface == accessibleInterface)
                answered = accessible (handler, member, in, out);
            else if (interface == applicationInterface && handler == nullptr)
                answered = application (member, out);
            else if (handler != nullptr && interface == componentInterface)
                answered = component (*handler, member, in, out);
            else if (handler != nullptr && interface == actionInterface && hasActions (*handler))
                answered = action (*handler, member, in, out);
            else if (handler != nullptr && interface == textInterface && hasText (*handler))
                answered = text (*handler, member, in, out);
            else if (interface == "org.freedesktop.DBus.Introspectable" && member == "Introspect")
                answered = (out.string ("<node/>"), true);

            if (! answered)
            {
                lib.dbus_message_unref (reply);
                return replyError (message, "org.freedesktop.DBus.Error.UnknownMethod", interface + "." + member);
            }

            a11y->send (reply);
            return DBUS_HANDLER_RESULT_HANDLED;
        }

        DBusHandlerResult replyError (DBusMessage* message, const char* name, const juce::String& text)
        {
            a11y->send (lib.dbus_message_new_error (message, name, text.toRawUTF8()));
            return DBUS_HANDLER_RESULT_HANDLED;
        }

        void reference (DBusWriter& out, const Handler* handler, bool isNull = false)
        {
            if (isNull)
                out.reference ({}, nullPath);
            else
                out.reference (a11y->getUniqueName(), pathOf (handler));
        }

        void parentReference (DBusWriter& out, const Handler* handler)
        {
            if (handler == nullptr)
                out.reference (desktopName, desktopPath.isNotEmpty() ? desktopPath : nullPath);
            else
                reference (out, getParent (*handler));
        }

        int indexInParent (const Handler* handler) const
        {
            if (handler == nullptr)
                return -1;

            const auto siblings = getChildren (getParent (*handler));
            const auto found = std::find (siblings.begin(), siblings.end(), handler);
            return found != siblings.end() ? (int) (found - siblings.begin()) : -1;
        }

        static juce::String getName (const Handler* handler)
        {
            if (handler == nullptr)
                return juce::JUCEApplicationBase::getInstance() != nullptr
                           ? juce::JUCEApplicationBase::getInstance()->getApplicationName()
                           : juce::String();

            return handler->getTitle();
        }

        //==============================================================================
        bool properties (const Handler* handler, const juce::String& member, DBusReader& in, DBusWriter& out)
        {
            const auto interface = in.string();

            if (member == "Get")
            {
                const auto name = in.string();
                return property (handler, interface, name, out);
            }

            if (member == "GetAll")
            {
                static const std::map<juce::String, juce::StringArray> names {
                    { accessibleInterface, { "Name", "Description", "Parent", "ChildCount", "Locale", "AccessibleId", "HelpText" } },
                    { applicationInterface, { "ToolkitName", "Version", "AtspiVersion", "Id" } },
                    { actionInterface, { "NActions" } },
                    { valueInterface, { "MinimumValue", "MaximumValue", "MinimumIncrement", "CurrentValue", "Text" } },
                    { textInterface, { "CharacterCount", "CaretOffset" } },
                };

                auto all = out.open (DBUS_TYPE_ARRAY, "{sv}");

                if (const auto found = names.find (interface); found != names.end() && getInterfaces (handler).contains (interface))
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

            if (member == "Set" && handler == nullptr && interface == applicationInterface && in.string() == "Id")
            {
                auto value = in.enter();
                applicationId = (int) value.integer();
                return true;
            }

            return false;
        }

        /** One property, written as a variant. */
        bool property (const Handler* handler, const juce::String& interface, const juce::String& name, DBusWriter& out)
        {
            const auto variant = [&out] (const char* signature, auto write)
            {
                auto v = out.open (DBUS_TYPE_VARIANT, signature);
                write (v);
                out.close (v);
                return true;
            };

            if (interface == accessibleInterface)
            {
                if (name == "Name")
                    return variant ("s", [&] (DBusWriter& v) { v.string (getName (handler)); });
                if (name == "Description")
                    return variant ("s", [&] (DBusWriter& v) { v.string (handler != nullptr ? handler->getDescription() : juce::String()); });
                if (name == "HelpText")
                    return variant ("s", [&] (DBusWriter& v) { v.string (handler != nullptr ? handler->getHelp() : juce::String()); });
                if (name == "Parent")
                    return variant ("(so)", [&] (DBusWriter& v) { parentReference (v, handler); });
                if (name == "ChildCount")
                    return variant ("i", [&] (DBusWriter& v) { v.int32 ((int) getChildren (handler).size()); });
                if (name == "Locale")
                    return variant ("s", [&] (DBusWriter& v) { v.string (getLocale()); });
                if (name == "AccessibleId")
                    return variant ("s", [&] (DBusWriter& v) { v.string (handler != nullptr ? handler->getComponent().getComponentID() : juce::String()); });
            }

            if (interface == applicationInterface && handler == nullptr)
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

            if (handler == nullptr)
                return false;

            if (interface == actionInterface && name == "NActions")
                return variant ("i", [&] (DBusWriter& v) { v.int32 ((int) getActionTypes (*handler).size()); });

            if (interface == valueInterface && hasValue (*handler))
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

            if (interface == textInterface && hasText (*handler))
            {
                if (name == "CharacterCount")
                    return variant ("i", [&] (DBusWriter& v) { v.int32 (getText (*handler).length()); });
                if (name == "CaretOffset")
                    return variant ("i", [&] (DBusWriter& v)
                    {
                        auto* text = handler->getTextInterface();
                        v.int32 (text != nullptr && ! text->isReadOnly() ? text->getTextInsertionOffset() : -1);
                    });
            }

            return false;
        }

        static juce::String getLocale()
        {
            return juce::SystemStats::getUserLanguage() + "_" + juce::SystemStats::getUserRegion();
        }

        //==============================================================================
        bool accessible (const Handler* handler, const juce::String& member, DBusReader& in, DBusWriter& out)
        {
            if (member == "GetRole")
                return (out.uint32 (handler == nullptr ? AtspiMapping::roleApplication : AtspiMapping::getRole (*handler)), true);

            if (member == "GetRoleName" || member == "GetLocalizedRoleName")
                return (out.string (AtspiMapping::getRoleName (handler == nullptr ? AtspiMapping::roleApplication
                                                                                 : AtspiMapping::getRole (*handler))), true);

            if (member == "GetState")
            {
                const auto states = handler != nullptr ? getStates (*handler) : AtspiMapping::StateSet {};
                auto array = out.open (DBUS_TYPE_ARRAY, "u");

                for (const auto word : states.words)
                    array.uint32 (word);

                out.close (array);
                return true;
            }

            if (member == "GetChildAtIndex")
            {
                const auto index = in.integer();
                const auto children = getChildren (handler);
                const auto valid = index >= 0 && index < (std::int64_t) children.size();
                reference (out, valid ? children[(size_t) index] : nullptr, ! valid);
                return true;
            }

            if (member == "GetChildren")
            {
                auto array = out.open (DBUS_TYPE_ARRAY, "(so)");

                for (auto* child : getChildren (handler))
                    reference (array, child);

                out.close (array);
                return true;
            }

            if (member == "GetIndexInParent")
                return (out.int32 (indexInParent (handler)), true);

            if (member == "GetRelationSet")
            {
                auto array = out.open (DBUS_TYPE_ARRAY, "(ua(so))");
                out.close (array);
                return true;
            }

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

            if (member == "GetApplication")
                return (reference (out, nullptr), true);

            if (member == "GetInterfaces")
            {
                auto array = out.open (DBUS_TYPE_ARRAY, "s");

                for (const auto& name : getInterfaces (handler))
                    array.string (name);

                out.close (array);
                return true;
            }

            return false;
        }

        bool application (const juce::String& member, DBusWriter& out)
        {
            if (member == "GetLocale")
                return (out.string (getLocale()), true);

            if (member == "GetApplicationBusAddress")
                return (out.string ({}), true);

            return false;
        }

        bool component (const Handler& handler, const juce::String& member, DBusReader& in, DBusWriter& out)
        {
            if (member == "GetExtents")
            {
                const auto extents = getExtents (handler, in.integer());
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
                const auto extents = getExtents (handler, in.integer());
                out.int32 (extents.getX());
                out.int32 (extents.getY());
                return true;
            }

            if (member == "GetSize")
            {
                const auto extents = getExtents (handler, coordsScreen);
                out.int32 (extents.getWidth());
                out.int32 (extents.getHeight());
                return true;
            }

            if (member == "Contains" || member == "GetAccessibleAtPoint")
            {
                const auto x = (int) in.integer(), y = (int) in.integer();
                const auto point = toLogical (handler, { x, y }, in.integer());

                if (member == "Contains")
                    return (out.boolean (handler.getComponent().getScreenBounds().contains (point)), true);

                auto* child = const_cast<Handler&> (handler).getChildAt (point);
                reference (out, child, child == nullptr);
                return true;
            }

            if (member == "GetLayer")
                return (out.uint32 (handler.getComponent().isOnDesktop() ? 7u : 3u), true); // window, widget

            if (member == "GetMDIZOrder")
                return (out.int16 (0), true);

            if (member == "GetAlpha")
                return (out.real (1.0), true);

            if (member == "GrabFocus")
            {
                const auto focusable = handler.getCurrentState().isFocusable();

                if (focusable)
                    const_cast<Handler&> (handler).grabFocus();

                return (out.boolean (focusable), true);
            }

            return false;
        }

        bool action (const Handler& handler, const juce::String& member, DBusReader& in, DBusWriter& out)
        {
            const auto types = getActionTypes (handler);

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
                    juce::MessageManager::callAsync ([this, alive = juce::WeakReference<Bridge> (this), id = ids[&handler],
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

        bool text (const Handler& handler, const juce::String& member, DBusReader& in, DBusWriter& out)
        {
            const auto whole = getText (handler);
            const auto length = whole.length();
            const auto clip = [length] (std::int64_t offset) { return (int) juce::jlimit<std::int64_t> (0, length, offset); };

            if (member == "GetText")
            {
                const auto start = clip (in.integer());
                const auto end = in.integer();
                out.string (whole.substring (start, end < 0 ? length : clip (end)));
                return true;
            }

            if (member == "GetCharacterAtOffset")
            {
                const auto offset = in.integer();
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

            if (member == "GetNSelections")
                return (out.int32 (0), true);

            if (member == "GetSelection")
            {
                out.int32 (0);
                out.int32 (0);
                return true;
            }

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

            if (member == "GetCharacterExtents" || member == "GetRangeExtents")
            {
                in.integer();

                if (member == "GetRangeExtents")
                    in.integer();

                // The label's own extents: its characters are not measured one by one.
                const auto extents = getExtents (handler, in.integer());
                out.int32 (extents.getX());
                out.int32 (extents.getY());
                out.int32 (extents.getWidth());
                out.int32 (extents.getHeight());
                return true;
            }

            if (member == "GetOffsetAtPoint")
                return (out.int32 (0), true);

            if (member == "GetBoundedRanges")
            {
                auto array = out.open (DBUS_TYPE_ARRAY, "(iisv)");
                out.close (array);
                return true;
            }

            return false;
        }

        //==============================================================================
        // Events.
        void emitSignal (const juce::String& path, const char* interface, const char* member, const juce::String& detail,
                         int detail1, int detail2, const std::function<void (DBusWriter&)>& writeData, const char* dataSignature)
        {
            if (a11y == nullptr)
                return;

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

        void emitObject (const Handler& handler, const char* member, const char* detail, int detail1,
                         const std::function<void (DBusWriter&)>& writeData = [] (DBusWriter& v) { v.int32 (0); },
                         const char* dataSignature = DBUS_TYPE_INT32_AS_STRING, int detail2 = 0)
        {
            emitSignal (pathOf (&handler), "org.a11y.atspi.Event.Object", member, detail, detail1, detail2, writeData, dataSignature);
        }

        void emitWindow (const Handler& window, const char* member)
        {
            const auto name = window.getTitle();
            emitSignal (pathOf (&window), "org.a11y.atspi.Event.Window", member, {}, 0, 0,
                        [&name] (DBusWriter& v) { v.string (name); }, DBUS_TYPE_STRING_AS_STRING);
        }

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
            if (handler.hasFocus (false))
            {
                activate (*getWindowOf (handler));

                if (focused != nullptr && focused != &handler)
                    emitObject (*focused, "StateChanged", "focused", 0);

                focused = &handler;
                emitObject (handler, "StateChanged", "focused", 1);
                return;
            }

            if (focused == &handler)
            {
                emitObject (handler, "StateChanged", "focused", 0);
                focused = nullptr;
            }
        }

        void windowOpened (const Handler& window)
        {
            emitWindow (window, "Create");
            const auto windows = getWindows();
            const auto index = std::find (windows.begin(), windows.end(), &window) - windows.begin();
            emitSignal (rootPath, "org.a11y.atspi.Event.Object", "ChildrenChanged", "add", (int) index, 0,
                        [this, &window] (DBusWriter& v) { reference (v, &window); }, "(so)");
        }

        void windowClosed (const Handler& window)
        {
            if (activeWindow == &window)
            {
                emitWindow (window, "Deactivate");
                activeWindow = nullptr;
            }

            emitWindow (window, "Destroy");
            emitSignal (rootPath, "org.a11y.atspi.Event.Object", "ChildrenChanged", "remove", 0, 0,
                        [this, &window] (DBusWriter& v) { reference (v, &window); }, "(so)");
        }

        //==============================================================================
        const DBusLibrary& lib;
        std::unique_ptr<BusConnection> session, a11y;
        bool registered = false;
        juce::String desktopName, desktopPath;
        int applicationId = 0;

        std::map<const Handler*, std::uint32_t> ids;
        std::map<std::uint32_t, const Handler*> handlers;
        std::uint32_t lastId = 0;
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
        bool decided = false; // the environment was read: it is read once
        juce::String bus;
        int windows = 0;
    };

    Instance& instance()
    {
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

        if (one.bus.isNotEmpty() && one.bridge == nullptr)
        {
            if (auto* library = DBusLibrary::get())
            {
                one.bridge = std::make_unique<Bridge> (*library);
                juce::Timer::callAfterDelay (startDelayMs, [alive = juce::WeakReference<Bridge> (one.bridge.get())]
                {
                    if (alive != nullptr)
                        alive->connect (instance().bus);
                });
            }
        }
    }

    if (one.bridge != nullptr)
        one.bridge->elementEvent (handler, event);

    if (event == ElementEvent::windowClosed && --one.windows <= 0)
    {
        one.windows = 0;
        one.bridge = nullptr;
    }
}

void AtspiBridge::frameworkEvent (const juce::AccessibilityHandler& handler, juce::AccessibilityEvent event)
{
    if (auto& bridge = instance().bridge)
        bridge->frameworkEvent (handler, event);
}

void AtspiBridge::announce (const juce::String& text)
{
    if (auto& bridge = instance().bridge)
        bridge->announce (text);
}

bool AtspiBridge::isRegistered()
{
    return instance().bridge != nullptr && instance().bridge->isRegistered();
}
