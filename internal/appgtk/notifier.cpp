#include <libnotify/notify.h>

#include "internal/appgtk/appgtk.h"

namespace tovanel::appgtk {

LibNotifier::LibNotifier(std::string appName) {
  if (!notify_is_initted()) notify_init(appName.c_str());
}

LibNotifier::~LibNotifier() = default;

bool LibNotifier::Notify(const std::string& id, const std::string& title, const std::string& body) {
  NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  notify_notification_set_hint_string(n, "x-tovanel-id", id.c_str());
  // The desktop's usual sound for a message that needs someone.
  notify_notification_set_hint_string(n, "sound-name", "message-new-instant");
  notify_notification_set_urgency(n, NOTIFY_URGENCY_CRITICAL);
  GError* err = nullptr;
  bool shown = notify_notification_show(n, &err);
  g_clear_error(&err);
  g_object_unref(n);
  return shown;
}

}  // namespace tovanel::appgtk
