#!/usr/bin/env bash
# End-to-end runs of the real program on a private X server (Xvfb), with a
# real system tray (trayer) and xdotool for the mouse and the keyboard.
# The program's home and data folders live in a throw-away folder.
#
#   e2e.sh CASE PROGRAM SCREEN_COLOUR
#
#   no_tray         no tray host: the explanation, the box, exit status 2
#   tray            icon shown; a left click starts a focus period; the
#                   history window opens and closes without ending the run;
#                   quit from the menu ends it with 0; files stay as they were
#   start_up_error  a catalog that cannot be read: a report, the box (in the
#                   source texts, the catalog being what failed), exit status 1
#
# Exit status 77 (a skip for CTest) only when Xvfb is missing.
set -uo pipefail

readonly case_name=$1 program=$2 screen_colour=$3
# Generous: a loaded build machine may take seconds to map a window.
readonly wait_limit=30

# The tray icon's fill colours (the program's default theme).
readonly idle_colour=FFA631 focus_colour=D7263D

readonly tray_unavailable_text='系统托盘（菜单栏图标）不可用，无法显示右上角图标。

常见原因：
- 不是在本机图形界面会话里启动（例如 SSH/CI/launchd 无 Aqua）
- macOS 系统设置把菜单栏图标隐藏到了控制中心/自动隐藏菜单栏

你可以尝试：
- 确认进程运行在当前用户的桌面会话中
- 系统设置 → 控制中心：检查“菜单栏项目”的显示策略
- 先退出所有正在运行的 mirvane 进程后再启动一次'

if ! command -v Xvfb >/dev/null 2>&1; then
  echo "SKIP: Xvfb is not installed; scripts/install-deps installs it"
  exit 77
fi
for tool in trayer xdotool; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "FAIL: $tool is not installed; scripts/install-deps installs it"
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/mirvane-e2e.XXXXXX") || exit 1
readonly work
# Processes this script started, ended again by their ids when it leaves.
started=()
app_pid=

cleanup() {
  local i
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    kill "${started[i]}" 2>/dev/null
    wait "${started[i]}" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($case_name): $*"
  local log
  for log in stderr trayer.log xvfb.log; do
    if [ -s "$work/$log" ]; then
      echo "--- $log:"
      tail -n 40 "$work/$log"
    fi
  done
  exit 1
}

# wait_for WHAT COMMAND...: runs COMMAND until it succeeds, for at most $wait_limit seconds.
wait_for() {
  local what=$1
  shift
  local deadline=$((SECONDS + wait_limit))
  until "$@"; do
    ((SECONDS < deadline)) || fail "timed out after ${wait_limit}s waiting for $what"
    sleep 0.1
  done
}

start_x_server() {
  mkdir "$work/fb"
  # -displayfd picks a free display and writes its number once the server
  # accepts clients; -fbdir keeps the screen's pixels in a file for
  # screen_colour; -noreset keeps the server from resetting, and refusing
  # clients for a moment, whenever a short-lived xdotool was its last client.
  Xvfb -displayfd 3 -screen 0 640x480x24 -fbdir "$work/fb" -nolisten tcp -ac -noreset \
    3>"$work/display" >"$work/xvfb.log" 2>&1 &
  started+=($!)
  wait_for "the X server" grep -q '^[0-9]' "$work/display"
  export DISPLAY=":$(head -n 1 "$work/display")"
}

start_tray_host() {
  trayer --edge top --align left --widthtype request --height 32 --SetDockType false \
    >"$work/trayer.log" 2>&1 &
  started+=($!)
  wait_for "the tray host" visible --class trayer
}

# visible SEARCH...: true when a mapped window matches.
visible() {
  [ -n "$(xdotool search --onlyvisible "$@" 2>/dev/null)" ]
}

# The program's own windows: its tray icon, menus and dialogs.
program_windows() {
  xdotool search --onlyvisible --classname '^mirvane-tray-timer$' 2>/dev/null
}

# The tray icon is the program's window that carries the program's name.
tray_icon() {
  local window
  for window in $(program_windows); do
    if [ "$(xdotool getwindowname "$window" 2>/dev/null)" = mirvane-tray-timer ]; then
      echo "$window"
      return 0
    fi
  done
  return 1
}

window_titled() {
  local window
  for window in $(program_windows); do
    if [ "$(xdotool getwindowname "$window" 2>/dev/null)" = "$1" ]; then
      echo "$window"
      return 0
    fi
  done
  return 1
}

has_window_titled() { window_titled "$1" >/dev/null; }
has_tray_icon() { tray_icon >/dev/null; }
has_no_window_titled() { ! has_window_titled "$1"; }
has_menu() { [ "$(program_windows | wc -l)" -ge 2 ]; }
has_no_menu() { ! has_menu; }

# answer_box TITLE: presses Return in the program's box of that title.
answer_box() {
  local box
  box=$(window_titled "$1") || fail "the box \"$1\" is gone"
  timeout 10 xdotool windowfocus --sync "$box"
  xdotool key Return
}

colour_count() {
  "$screen_colour" "$work/fb/Xvfb_screen0" "$1"
}
shows_colour() { [ "$(colour_count "$1")" -gt 0 ]; }

# Lays out a home and data folder; the data folder is where the program
# looks on this system when XDG_DATA_HOME is set.
prepare_home() {
  mkdir -p "$work/home" "$work/xdg" "$work/runtime"
  chmod 700 "$work/runtime"
  data_dir="$work/xdg/mirvane-tray-timer"
}

start_program() {
  (
    cd "$work/home" || exit 1
    # Nothing of the caller's session may change the icon's pixels or the
    # notifier's channels.
    unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY QT_MESSAGE_PATTERN "${!MIRVANE_@}" \
      QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE
    exec env HOME="$work/home" XDG_DATA_HOME="$work/xdg" XDG_RUNTIME_DIR="$work/runtime" \
      XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
      QT_QPA_PLATFORM=xcb "$1" >"$work/stdout" 2>"$work/stderr"
  ) &
  app_pid=$!
  started+=("$app_pid")
}

program_ended() { ! kill -0 "$app_pid" 2>/dev/null; }

# The program's exit status, once it has ended.
exit_status() {
  wait_for "the program to end" program_ended
  wait "$app_pid"
  local status=$? pid kept=()
  # Reaped: its id may be reused, so the clean-up must no longer signal it.
  for pid in "${started[@]}"; do
    [ "$pid" = "$app_pid" ] || kept+=("$pid")
  done
  started=("${kept[@]}")
  return "$status"
}

click_icon() {
  local icon
  icon=$(tray_icon) || fail "the tray icon is gone"
  xdotool mousemove --window "$icon" 8 8 click "$1"
}

# choose_from_menu UPS WHAT CHECK...: opens the tray menu and picks with the
# keyboard the entry UPS places above its end (1 is the last entry, "退出"),
# until CHECK sees that it happened. Up from the first entry wraps to the
# last, so a pointer resting on the first entry changes nothing. Keys that
# reach the menu before it holds the keyboard are lost: then the menu is
# closed and opened again.
choose_from_menu() {
  local ups=$1 what=$2
  shift 2
  local keys=() attempt deadline
  for ((i = 0; i < ups; i++)); do keys+=(Up); done
  for attempt in 1 2 3; do
    click_icon 3
    wait_for "the tray menu" has_menu
    xdotool key "${keys[@]}" Return
    deadline=$((SECONDS + 10))
    while ((SECONDS < deadline)); do
      "$@" && return 0
      sleep 0.1
    done
    echo "note: the menu did not lead to $what (attempt $attempt); trying again"
    xdotool key Escape
    wait_for "the tray menu to close" has_no_menu
  done
  fail "the tray menu did not lead to $what"
}

stderr_has() {
  # Read whole, trailing newlines included.
  local text
  text=$(cat "$work/stderr"; echo x)
  text=${text%x}
  [[ "$text" == *"$1"* ]]
}

case_no_tray() {
  prepare_home
  start_x_server
  start_program "$program"
  wait_for "the tray-unavailable box" has_window_titled "Korvala：无法显示菜单栏图标"
  answer_box "Korvala：无法显示菜单栏图标"
  local status
  exit_status
  status=$?
  [ "$status" -eq 2 ] || fail "exit status $status, expected 2"
  stderr_has "$tray_unavailable_text"$'\n' || fail "stderr lacks the explanation and its newline"
  [ ! -e "$data_dir/config.json" ] || fail "config.json was written"
  [ ! -e "$data_dir/history.csv" ] || fail "history.csv was written"
}

case_tray() {
  prepare_home
  mkdir -p "$data_dir"
  printf '{"focus_minutes": 25, "short_break_minutes": 5, "long_break_minutes": 15, "long_break_every_focus": 4, "language": "zh"}' \
    >"$data_dir/config.json"
  printf '日期,集中精力,短暂休息,长休息,开始时间,结束时间\r\n2024-05-07,25,,,2024-05-07 09:00:00,2024-05-07 09:25:00\r\n' \
    >"$data_dir/history.csv"
  cp "$data_dir/config.json" "$work/config.before"
  cp "$data_dir/history.csv" "$work/history.before"

  start_x_server
  start_tray_host
  start_program "$program"
  wait_for "the tray icon" has_tray_icon
  wait_for "the idle icon to be drawn" shows_colour "$idle_colour"
  shows_colour "$focus_colour" && fail "the icon shows the focus colour before any click"

  click_icon 1
  wait_for "the left click to start a focus period" shows_colour "$focus_colour"

  # Third entry from the end: "打开历史记录".
  choose_from_menu 3 "the history window" has_window_titled "历史记录"
  timeout 10 xdotool windowfocus --sync "$(window_titled "历史记录")"
  xdotool key Escape
  wait_for "the history window to close" has_no_window_titled "历史记录"
  # Closing the last window must not end a tray program.
  sleep 1
  program_ended && fail "closing the history window ended the program"

  choose_from_menu 1 "the end of the run" program_ended
  local status
  exit_status
  status=$?
  [ "$status" -eq 0 ] || fail "exit status $status after quitting from the menu, expected 0"
  # The focus period was abandoned by quitting: no row, and nothing saved.
  cmp -s "$data_dir/history.csv" "$work/history.before" || fail "history.csv changed"
  cmp -s "$data_dir/config.json" "$work/config.before" || fail "config.json changed"
  if grep -q '^mirvane-tray-timer:' "$work/stderr"; then
    fail "the program reported an error"
  fi
}

case_start_up_error() {
  prepare_home
  mkdir -p "$data_dir" "$work/bin/mirvane_app/i18n"
  printf '{"focus_minutes": 25, "short_break_minutes": 5, "long_break_minutes": 15, "long_break_every_focus": 4, "language": "en"}' \
    >"$data_dir/config.json"
  cp "$data_dir/config.json" "$work/config.before"
  # The catalogs travel beside the executable: a copy of it gets a broken one.
  cp "$program" "$work/bin/"
  printf '{"Korvala": ' >"$work/bin/mirvane_app/i18n/en.json"

  start_x_server
  start_tray_host
  start_program "$work/bin/$(basename "$program")"
  # The box is modal: the program ends only once the user has closed it.
  wait_for "the start-up failure box" has_window_titled "Korvala：无法启动"
  program_ended && fail "the program ended while its box was open"
  answer_box "Korvala：无法启动"
  local status
  exit_status
  status=$?
  [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
  stderr_has "mirvane-tray-timer: start-up failed: " || fail "stderr lacks the start-up report"
  cmp -s "$data_dir/config.json" "$work/config.before" || fail "config.json changed"
  [ ! -e "$data_dir/history.csv" ] || fail "history.csv was written"
}

case "$case_name" in
  no_tray) case_no_tray ;;
  tray) case_tray ;;
  start_up_error) case_start_up_error ;;
  *) fail "unknown case" ;;
esac
echo "PASS ($case_name)"
