// A desktop notification service of the tests' own: owns org.freedesktop.Notifications on the
// session bus of DBUS_SESSION_BUS_ADDRESS, answers its four methods, and appends each
// notification as a line "summary|body" to the file given as the first argument. With "markup"
// as the second argument it says it reads markup in bodies. Prints "ready" once it owns the name;
// ends on SIGTERM or when it loses the name.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr const char* kInterface = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

struct Service {
  std::string record;
  bool markup = false;
  GMainLoop* loop = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint last_id = 0;
};

void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* service = static_cast<Service*>(data);
  const std::string name = method;
  if (name == "GetCapabilities") {
    GVariantBuilder caps;
    g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&caps, "s", "body");
    if (service->markup) g_variant_builder_add(&caps, "s", "body-markup");
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "test-notifications", "quelvor", "1", "1.2"));
  } else if (name == "Notify") {
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    g_variant_get_child(parameters, 3, "&s", &summary);
    g_variant_get_child(parameters, 4, "&s", &body);
    {
      std::ofstream file(service->record, std::ios::app | std::ios::binary);
      file << summary << '|' << body << '\n';
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++service->last_id));
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

const GDBusInterfaceVTable kVtable = {method_call, nullptr, nullptr, {}};

void bus_acquired(GDBusConnection* connection, const gchar*, gpointer data) {
  auto* service = static_cast<Service*>(data);
  GError* error = nullptr;
  if (g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                        service->node->interfaces[0], &kVtable, service, nullptr,
                                        &error) == 0) {
    std::fprintf(stderr, "register: %s\n", error->message);
    g_error_free(error);
    g_main_loop_quit(service->loop);
  }
}

void name_acquired(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

void name_lost(GDBusConnection*, const gchar*, gpointer data) {
  g_main_loop_quit(static_cast<Service*>(data)->loop);
}

gboolean terminate(gpointer data) {
  g_main_loop_quit(static_cast<Service*>(data)->loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s RECORD_FILE [markup]\n", argv[0]);
    return 2;
  }
  Service service;
  service.record = argv[1];
  service.markup = argc > 2 && std::string(argv[2]) == "markup";
  service.node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  service.loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, terminate, &service);
  // Queued for the name if another holds it still (a service of an earlier test going away).
  const guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications",
                                     G_BUS_NAME_OWNER_FLAGS_NONE, bus_acquired, name_acquired,
                                     name_lost, &service, nullptr);
  g_main_loop_run(service.loop);
  g_bus_unown_name(owner);
  g_main_loop_unref(service.loop);
  g_dbus_node_info_unref(service.node);
  return 0;
}
