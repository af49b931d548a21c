/*
 * Test helpers for the tray's dbusmenu object, built on TrayClient::Call, which iterates the main
 * loop until the reply comes. getLayout calls GetLayout and flattens the reply into a Layout: the
 * root's printed properties and one Entry per direct child. sendEvent sends an Event. Failures
 * come back as an empty Layout or false.
 */
#include "tests/tray/menulayout.h"

#include <gio/gio.h>

#include "tests/tray/trayfixture.h"

namespace tray_test {

Layout getLayout(TrayClient& client, int32_t parentId, int32_t depth, const char* property) {
  Layout layout;
  // names holds the one property and a terminating null; passing names + 1 when property is null
  // sends an empty string array.
  const gchar* names[] = {property, nullptr};
  GVariant* reply = client.Call(
      kMenuPath, kMenuInterface, "GetLayout",
      g_variant_new("(ii^as)", parentId, depth, property ? names : names + 1), "(u(ia{sv}av))");
  if (!reply) return layout;
  GVariant* rootProperties = nullptr;
  GVariantIter* children = nullptr;
  g_variant_get(reply, "(u(i@a{sv}av))", &layout.revision, &layout.rootId, &rootProperties,
                &children);
  layout.rootProperties = PrintAndRelease(rootProperties);
  GVariant* child = nullptr;
  // g_variant_iter_loop releases the previous child on each step, so child is not unreffed here.
  // The @-taken properties and grandChildren are new references, released per entry. children only
  // counts the grandchildren without reading them.
  while (g_variant_iter_loop(children, "v", &child)) {
    Entry entry;
    GVariant* properties = nullptr;
    GVariant* grandChildren = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &entry.id, &properties, &grandChildren);
    const gchar* label = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &label)) entry.label = label;
    gboolean flag = FALSE;
    if (g_variant_lookup(properties, "enabled", "b", &flag)) entry.enabled = flag;
    if (g_variant_lookup(properties, "visible", "b", &flag)) entry.visible = flag;
    entry.children = g_variant_n_children(grandChildren);
    g_variant_unref(properties);
    g_variant_unref(grandChildren);
    layout.entries.push_back(entry);
  }
  g_variant_iter_free(children);
  g_variant_unref(reply);
  return layout;
}

bool sendEvent(TrayClient& client, int32_t id, const char* eventId) {
  GVariant* reply =
      client.Call(kMenuPath, kMenuInterface, "Event",
                  g_variant_new("(isvu)", id, eventId, g_variant_new_int32(0), 0u), "()");
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace tray_test
