#pragma once

#include <dbus/dbus.h>

/** libdbus, opened with dlopen when a screen reader's bus is there, so that the program neither
    links it nor loads it otherwise. Only the system's header is used, for the types and the
    functions' signatures; each pointer below has the type of the function it names.
*/
struct DBusLibrary
{
#define VK_DBUS_FUNCTIONS(X)                                                                     \
    X (dbus_error_init) X (dbus_error_free) X (dbus_error_is_set)                                \
    X (dbus_connection_open_private) X (dbus_connection_close) X (dbus_connection_unref)         \
    X (dbus_connection_get_unix_fd) X (dbus_connection_read_write) X (dbus_connection_dispatch)  \
    X (dbus_connection_send) X (dbus_connection_send_with_reply)                                 \
    X (dbus_connection_has_messages_to_send) X (dbus_connection_register_fallback)              \
    X (dbus_connection_set_exit_on_disconnect) X (dbus_connection_get_is_connected)             \
    X (dbus_bus_set_unique_name) X (dbus_bus_get_unique_name) X (dbus_bus_add_match)             \
    X (dbus_connection_add_filter) X (dbus_message_is_signal)                                    \
    X (dbus_pending_call_set_notify) X (dbus_pending_call_steal_reply) X (dbus_pending_call_unref) \
    X (dbus_pending_call_cancel)                                                                 \
    X (dbus_message_new_method_call) X (dbus_message_new_method_return)                          \
    X (dbus_message_new_error) X (dbus_message_new_signal) X (dbus_message_unref)                \
    X (dbus_message_get_type) X (dbus_message_get_path) X (dbus_message_get_interface)          \
    X (dbus_message_get_member) X (dbus_message_get_signature) X (dbus_message_set_auto_start)  \
    X (dbus_message_set_no_reply)                                                                \
    X (dbus_message_iter_init) X (dbus_message_iter_init_append) X (dbus_message_iter_get_arg_type) \
    X (dbus_message_iter_get_basic) X (dbus_message_iter_next) X (dbus_message_iter_recurse)     \
    X (dbus_message_iter_append_basic) X (dbus_message_iter_open_container)                      \
    X (dbus_message_iter_close_container)

#define VK_DBUS_DECLARE(name) decltype (&::name) name = nullptr;
    VK_DBUS_FUNCTIONS (VK_DBUS_DECLARE)
#undef VK_DBUS_DECLARE

    /** The library, loaded on the first call; nullptr when it is missing or lacks a function. */
    static const DBusLibrary* get();

private:
    DBusLibrary() = default;
};
