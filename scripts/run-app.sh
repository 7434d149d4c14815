#!/usr/bin/env bash
# Starts the local relay when the app points at the default loopback relay, then the app.
set -euo pipefail
build=${1:-build}
relay_url=${2:-http://127.0.0.1:8765}
if [ ! -x "$build/tovrell" ]; then
  echo "The desktop app is not built yet ($build/tovrell missing)." >&2
  exit 1
fi
if [ "$relay_url" = "http://127.0.0.1:8765" ] && [ -x "$build/tovrell-relay" ]; then
  if ! (exec 3<>/dev/tcp/127.0.0.1/8765) 2>/dev/null; then
    relay_dir="${XDG_DATA_HOME:-$HOME/.local/share}/com.tovrell.relay"
    mkdir -p "$relay_dir"
    nohup "$build/tovrell-relay" --listen 127.0.0.1:8765 --db "$relay_dir/relay.db" >"$relay_dir/relay.log" 2>&1 &
    for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/8765) 2>/dev/null && break; sleep 0.1; done
  fi
fi
exec "$build/tovrell"
