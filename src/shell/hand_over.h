#pragma once
// The running app's side of a later start on the same data folder (see app/instance_lock.h): each
// request brings the window to the front and is then answered.
#include <gtk/gtk.h>

namespace tovrell::shell {

// Watches `listen_fd` on the main loop for as long as the process lives; -1 watches nothing.
void serve_hand_over(int listen_fd, GtkWindow* window);

}  // namespace tovrell::shell
