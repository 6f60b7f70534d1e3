# The roads users run, shared by the hot-function list and the road counts:
# a git checkout as the working folder, a user settings file with one rule
# that has an `arguments` predicate, and the payload fields each front-end
# sends. Sourced; the caller sets `work` to an empty folder first.

mkdir -p "$work/home/.quor" "$work/repo"
git -C "$work/repo" init -q
printf '%s' '{"bad_commands":[{"id":"no-force-push","match":"git","arguments":{"prefix":["push"],"any":["--force","-f"]},"replacement":"git push --force-with-lease"}]}' \
  > "$work/home/.quor/settings.json"
# A settings file changed within the last second is read once more: a user's
# is older.
touch -d "1 hour ago" "$work/home/.quor/settings.json"

# road name, then the command as a JSON string.
user_roads=(
  allowed '"git status"'
  refused '"git push --force origin main"'
  rewrite '"B=build; rm -rf out/$B"'
  nested '"bash -c '"'"'git status && ls'"'"'"'
)

user_payload() {  # front-end (snake or camel), command as a JSON string
  local cwd="\"$work/repo\""
  if [ "$1" = snake ]; then
    printf '{"session_id":"s","transcript_path":"/tmp/t","cwd":%s,"permission_mode":"default",' "$cwd"
    printf '"hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":%s,"description":"d"},' "$2"
    printf '"tool_use_id":"toolu_1"}'
  else
    printf '{"sessionId":"s","cwdPath":%s,"hookEventName":"PreToolUse","toolName":"Bash",' "$cwd"
    printf '"toolInput":{"command":%s}}' "$2"
  fi
}
