#!/usr/bin/env bash
# Runs the Secret Service cases of crypto_tests inside a private session bus with a fresh, unlocked
# GNOME Keyring, in a throw-away home folder. Usage: with_keyring.sh BUILD_DIR
set -euo pipefail
build_dir="$1"
for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.local/share/keyrings"
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
unset XDG_RUNTIME_DIR DISPLAY WAYLAND_DISPLAY
exec dbus-run-session -- bash -c '
  # The keyring daemon reads the new login keyring password from stdin and answers once it serves.
  printf "test-only" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  # Until the daemon owns the service name, a request would start a second daemon that can read the
  # keyring file half written and fall back to a prompt.
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" && break
    sleep 0.05
  done
  TOVRELL_TEST_SECRET_SERVICE=1 "$0/crypto_tests" --gtest_filter="SecretServiceStore.*"
' "$build_dir"
