#include "shell/hand_over.h"

#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "app/instance_lock.h"

namespace tovrell::shell {
namespace {

gboolean on_request(gint listen_fd, GIOCondition, gpointer data) {
  auto* window = static_cast<GtkWindow*>(data);
  int connection = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (connection < 0) return G_SOURCE_CONTINUE;
  // The later start writes its request at once; a peer that does not is dropped quickly.
  auto request = read_hand_over_request(connection, std::chrono::milliseconds(500));
  if (!request.ok()) {
    ::close(connection);
    return G_SOURCE_CONTINUE;
  }
  // With the desktop's start-up id the window manager lets the window take the focus.
  if (!request->empty()) gtk_window_set_startup_id(window, request->c_str());
  gtk_window_present(window);
  answer_hand_over(connection);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void serve_hand_over(int listen_fd, GtkWindow* window) {
  if (listen_fd < 0) return;
  g_unix_fd_add(listen_fd, G_IO_IN, on_request, window);
}

}  // namespace tovrell::shell
