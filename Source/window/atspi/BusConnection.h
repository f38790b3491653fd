#pragma once

#include "DBusLibrary.h"
#include "DBusMessage.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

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

    /** Calls back whenever the name gets an owner on the bus (a service that starts later). */
    void watchName (const juce::String& name, std::function<void()> onOwned)
    {
        watchedName = name;
        onNameOwned = std::move (onOwned);
        // Without an error to fill, the library sends the rule without waiting for the answer.
        const auto rule = "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                          "member='NameOwnerChanged',arg0='" + name + "'";
        lib.dbus_bus_add_match (connection, rule.toRawUTF8(), nullptr);
        lib.dbus_connection_add_filter (connection, &BusConnection::filter, this, nullptr);
        pump();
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

    static DBusHandlerResult filter (DBusConnection*, DBusMessage* message, void* data)
    {
        auto& self = *static_cast<BusConnection*> (data);

        if (self.lib.dbus_message_is_signal (message, "org.freedesktop.DBus", "NameOwnerChanged"))
        {
            DBusReader reader (self.lib, message);
            const auto name = reader.string();
            reader.string(); // the old owner
            const auto newOwner = reader.string();

            if (name == self.watchedName && newOwner.isNotEmpty() && self.onNameOwned != nullptr)
                self.onNameOwned();
        }

        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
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
    juce::String watchedName;
    std::function<void()> onNameOwned;

    JUCE_DECLARE_WEAK_REFERENCEABLE (BusConnection)
    JUCE_DECLARE_NON_COPYABLE (BusConnection)
};
