#!/usr/bin/env bash
# Measures tolvy side by side with a neighbour that does the same work at the
# lowest cost (/bin/true for start-up, one curl process for the same HTTP
# requests) and prints one markdown table of medians and ratios.
#
#   bench/run.sh                 # builds build-bench (Release) and runs everything
#   BUILD_DIR=build bench/run.sh # uses (and refreshes) an existing build directory
#
# Settings (environment): BUILD_DIR, NO_BUILD=1 (take the binaries as they are),
# TOLVY_BIN, FAKE_BIN, PAGES_BIN (other binaries), TASKS (5000), SMALL_TASKS (500),
# RUNS (30: start-up, show, update), LIST_RUNS (5), MEM_RUNS (3), OUT (also
# write the table to this file).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
tasks=${TASKS:-5000}
small_tasks=${SMALL_TASKS:-500}
runs=${RUNS:-30}
list_runs=${LIST_RUNS:-5}
mem_runs=${MEM_RUNS:-3}
per_page=50  # tolvy's page size for listings
token=demo-token  # the token the stand-in server's demo seed gives its user

say() { printf '%s\n' "$*" >&2; }
die() { say "bench: $*"; exit 1; }

# ---- Tools. They belong to benchmarking only, so nothing installs them for CI.
missing=()
for tool in hyperfine strace curl jq git cmake; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then
  die "missing tools: ${missing[*]} (Debian: apt-get install -y ${missing[*]})"
fi

# ---- Binaries.
if [ -z "${BUILD_DIR:-}" ]; then
  BUILD_DIR="$root/build-bench"
  if [ -z "${NO_BUILD:-}" ] && [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVY_BUILD_TESTS=ON >&2
  fi
fi
if [ -z "${NO_BUILD:-}" ]; then
  cmake --build "$BUILD_DIR" --target tolvy fake-morvane bench-page-server -j2 >&2
fi
tolvy=${TOLVY_BIN:-$BUILD_DIR/tolvy}
fake=${FAKE_BIN:-$BUILD_DIR/fake-morvane}
pages_server=${PAGES_BIN:-$BUILD_DIR/bench-page-server}
[ -x "$tolvy" ] || die "no tolvy binary at $tolvy"
[ -x "$fake" ] || die "no fake-morvane binary at $fake"
[ -x "$pages_server" ] || die "no bench-page-server binary at $pages_server"
tolvy=$(cd "$(dirname "$tolvy")" && pwd)/$(basename "$tolvy")

# ---- Scratch space and the stand-in servers (stopped on any exit).
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvy-bench.XXXXXX")
fake_pids=()
cleanup() {
  for pid in "${fake_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${fake_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The environment of every measured command: a fresh HOME, the token from the
# environment, no session bus (the keyring is skipped at once), no proxy for
# loopback, and no git settings of the user.
unset DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
mkdir -p "$work/home"
export HOME="$work/home" TOLVY_TOKEN="$token" no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null

# start_fake NAME TASKS: starts a stand-in server seeded with TASKS tasks, then
# makes $work/NAME, a git repository holding a .tolvy.yml for its project.
# Sets url_NAME, port_NAME, project_NAME, ident_NAME.
start_fake() {
  local name=$1 count=$2
  "$fake" --tasks "$count" >"$work/$name.out" 2>"$work/$name.log" &
  fake_pids+=($!)
  local url=""
  for _ in $(seq 600); do
    url=$(head -n1 "$work/$name.out" 2>/dev/null || true)
    [ -n "$url" ] && break
    kill -0 "${fake_pids[-1]}" 2>/dev/null || die "fake-morvane exited: $(cat "$work/$name.log")"
    sleep 0.1
  done
  [ -n "$url" ] || die "fake-morvane printed no URL within 60 s"
  api() { curl -sS --fail -H "Authorization: Bearer $token" "$url/api/v2$1"; }
  local user project ident view buckets todo doing done_b
  user=$(api /user | jq -r .id)
  project=$(api /projects | jq -r '.items[0].id')
  ident=$(api /projects | jq -r '.items[0].identifier')
  view=$(api "/projects/$project/views" | jq -r '[.items[] | select(.view_kind == "kanban")][0].id')
  buckets=$(api "/projects/$project/views/$view/buckets")
  bucket() { jq -r --arg t "$1" '[(.items? // .)[] | select(.title == $t)][0].id' <<<"$buckets"; }
  todo=$(bucket To-Do)
  doing=$(bucket Doing)
  done_b=$(bucket Done)
  for v in "$user" "$project" "$view" "$todo" "$doing" "$done_b"; do
    [[ "$v" =~ ^[0-9]+$ ]] || die "unexpected answer from the stand-in server while reading the $name world"
  done
  mkdir -p "$work/$name"
  git -C "$work/$name" init -q -b main
  # The demo board has three buckets: review shares Doing, scrapped shares Done.
  cat >"$work/$name/.tolvy.yml" <<EOF
server: $url
project_id: $project
project_identifier: $ident
view_id: $view
buckets:
    todo: $todo
    in_progress: $doing
    in_review: $doing
    done: $done_b
    scrapped: $done_b
bot:
    username: demo
    user_id: $user
EOF
  printf -v "url_$name" '%s' "$url"
  printf -v "port_$name" '%s' "${url##*:}"
  printf -v "project_$name" '%s' "$project"
  printf -v "ident_$name" '%s' "$ident"
}

say "starting the stand-in servers ($tasks and $small_tasks tasks)"
start_fake big "$tasks"
start_fake small "$small_tasks"
pages=$(((tasks + per_page - 1) / per_page))

# ---- The listing is timed against answers ready in memory: the stand-in's
# pages are fetched once and served by bench-page-server, uncompressed, so the
# server's cost per page is small beside the client's and both tolvy and curl
# read the same bytes. $work/pages is the big world's workspace pointed there.
mkdir -p "$work/pagefiles"
: >"$work/pagefiles/index"
for page in $(seq "$pages"); do
  target="/api/v2/projects/$project_big/tasks?expand=buckets&page=$page&per_page=$per_page"
  curl -sS --fail -H "Authorization: Bearer $token" -H "Accept: application/json" "$url_big$target" \
    >"$work/pagefiles/$page.json" || die "fetching page $page of the listing failed"
  printf '%s\t%s\n' "$target" "$work/pagefiles/$page.json" >>"$work/pagefiles/index"
done
"$pages_server" "$work/pagefiles/index" >"$work/pages.out" 2>"$work/pages.log" &
fake_pids+=($!)
url_pages=""
for _ in $(seq 600); do
  url_pages=$(head -n1 "$work/pages.out" 2>/dev/null || true)
  [ -n "$url_pages" ] && break
  kill -0 "${fake_pids[-1]}" 2>/dev/null || die "bench-page-server exited: $(cat "$work/pages.log")"
  sleep 0.1
done
[ -n "$url_pages" ] || die "bench-page-server printed no URL within 60 s"
port_pages=${url_pages##*:}
mkdir -p "$work/pages"
git -C "$work/pages" init -q -b main
sed "s|^server: .*|server: $url_pages|" "$work/big/.tolvy.yml" >"$work/pages/.tolvy.yml"

# The requests tolvy makes, for curl to make the same ones in one process
# (curl reuses its connection across the URLs of one invocation).
auth=(-H "Authorization: Bearer $token" -H "Accept: application/json")
api_big="$url_big/api/v2"
list_url="$url_pages/api/v2/projects/$project_big/tasks?expand=buckets&page=[1-$pages]&per_page=$per_page"
curl_list="curl -sS --fail --compressed -H 'Accept-Encoding: gzip' -H 'Authorization: Bearer $token' -H 'Accept: application/json' '$list_url'"
show_ref="$ident_big-1"
update_ref="$ident_big-2"
show_id=$(curl -sS --fail "${auth[@]}" "$api_big/projects/$project_big/tasks/by-index/1" | jq -r .id)
update_id=$(curl -sS --fail "${auth[@]}" "$api_big/projects/$project_big/tasks/by-index/2" | jq -r .id)
view_big=$(sed -n 's/^view_id: //p' "$work/big/.tolvy.yml")
review_big=$(sed -n 's/^    in_review: //p' "$work/big/.tolvy.yml")
h="-H 'Authorization: Bearer $token' -H 'Accept: application/json'"
by_index() { printf "'%s/projects/%s/tasks?filter=index+%%3D+%s&page=1&per_page=%s'" "$api_big" "$project_big" "$1" "$per_page"; }
task_url() { printf "'%s/tasks/%s?expand=buckets'" "$api_big" "$1"; }
curl_show="curl -sS --fail --compressed -H 'Accept-Encoding: gzip' $h $(by_index 1) $(task_url "$show_id")"
curl_update="curl -sS --fail --compressed -H 'Accept-Encoding: gzip' $h $(by_index 2) $(task_url "$update_id")"
curl_update+=" --next -sS --fail --compressed -H 'Accept-Encoding: gzip' $h -X PATCH -H 'Content-Type: application/merge-patch+json'"
curl_update+=" -d '{\"done\":false}' '$api_big/tasks/$update_id'"
curl_update+=" --next -sS --fail --compressed -H 'Accept-Encoding: gzip' $h -X PUT -H 'Content-Type: application/json'"
curl_update+=" -d '{\"task_id\":$update_id}' '$api_big/projects/$project_big/views/$view_big/buckets/$review_big/tasks'"
curl_update+=" --next -sS --fail --compressed -H 'Accept-Encoding: gzip' $h $(task_url "$update_id")"

# ---- Sanity: each measured command works and does the whole job.
cd "$work/pages"
got=$("$tolvy" list | jq length) || die "tolvy list failed"
[ "$got" -eq "$tasks" ] || die "tolvy list gave $got tasks, expected $tasks"
got=$(eval "$curl_list" | jq -s 'map(.items | length) | add') || die "curl listing failed"
[ "$got" -eq "$tasks" ] || die "curl listing gave $got tasks, expected $tasks"
ready=$("$tolvy" list --ready | jq length) || die "tolvy list --ready failed"
[ "$("$tolvy" list | md5sum)" = "$(cd "$work/big" && "$tolvy" list | md5sum)" ] ||
  die "tolvy list prints other tasks from the saved pages than from the stand-in server"
cd "$work/big"
"$tolvy" show "$show_ref" | jq -e --argjson id "$show_id" '.id == $id' >/dev/null || die "tolvy show failed"
"$tolvy" update "$update_ref" -s in-review >/dev/null || die "tolvy update failed"
eval "$curl_show" >/dev/null || die "curl show requests failed"
eval "$curl_update" >/dev/null || die "curl update requests failed"
mkdir -p "$work/outside"
cd "$work/outside"
"$tolvy" prime >/dev/null || die "tolvy prime outside a workspace failed"
for d in "$work/outside" "$work" "$(dirname "$work")" /; do
  [ ! -e "$d/.tolvy.yml" ] || die "$d/.tolvy.yml exists: prime would not run outside a workspace"
done

# ---- Timings.
# bench_group FILE WARMUP RUNS NAME CMD [NAME CMD ...]: hyperfine without a
# shell, results in FILE (JSON).
bench_group() {
  local file=$1 warmup=$2 n=$3
  shift 3
  local args=()
  while [ $# -gt 0 ]; do
    args+=(-n "$1" "$2")
    shift 2
  done
  hyperfine -N --style basic --warmup "$warmup" --runs "$n" --export-json "$file" "${args[@]}" >&2
}

say "start-up ($runs runs each)"
cd "$work/outside"
bench_group "$work/start.json" 5 "$runs" \
  "/bin/true" "/bin/true" \
  "tolvy version" "$tolvy version" \
  "tolvy --help" "$tolvy --help" \
  "tolvy prime (no workspace)" "$tolvy prime"

say "listing $tasks tasks ($list_runs runs each, answers ready in memory)"
cd "$work/pages"
bench_group "$work/list.json" 1 "$list_runs" \
  "curl, $pages pages" "$curl_list" \
  "tolvy list" "$tolvy list" \
  "tolvy list --ready" "$tolvy list --ready"

say "show and update ($runs runs each)"
cd "$work/big"
bench_group "$work/task.json" 3 "$runs" \
  "curl, same 2 requests" "$curl_show" \
  "tolvy show $show_ref" "$tolvy show $show_ref" \
  "curl, same 5 requests" "$curl_update" \
  "tolvy update $update_ref -s in-review" "$tolvy update $update_ref -s in-review"

# ---- Peak memory (maximum resident set, KiB), median of MEM_RUNS.
peak_kib() {
  local dir=$1
  shift
  local values=()
  for _ in $(seq "$mem_runs"); do
    (cd "$dir" && /usr/bin/time -f '%M' -o "$work/mem.txt" "$@" >/dev/null)
    values+=("$(tail -n1 "$work/mem.txt")")
  done
  printf '%s\n' "${values[@]}" | sort -n | sed -n "$(((mem_runs + 1) / 2))p"
}
say "peak memory ($mem_runs runs each)"
mem_base=$(peak_kib "$work/outside" "$tolvy" version)
mem_small=$(peak_kib "$work/small" "$tolvy" list)
mem_big=$(peak_kib "$work/pages" "$tolvy" list)
bytes_small=$(cd "$work/small" && "$tolvy" list | wc -c)
bytes_big=$(cd "$work/pages" && "$tolvy" list | wc -c)

# ---- TCP connections opened to the server, counted from connect(2) calls.
# conns DIR PORT CMD...: prints "<to the server> <connect calls in all>".
conns() {
  local dir=$1 port=$2
  shift 2
  (cd "$dir" && strace -f -qq -e trace=connect -o "$work/strace.txt" "$@" >/dev/null 2>&1) ||
    die "under strace, $* failed"
  printf '%s %s\n' "$(grep -c "sin_port=htons($port)" "$work/strace.txt" || true)" \
    "$(grep -c 'connect(' "$work/strace.txt" || true)"
}
say "connections"
conn_version=$(conns "$work/outside" "$port_big" "$tolvy" version)
conn_prime=$(conns "$work/outside" "$port_big" "$tolvy" prime)
conn_list=$(conns "$work/pages" "$port_pages" "$tolvy" list)
conn_ready=$(conns "$work/pages" "$port_pages" "$tolvy" list --ready)
conn_show=$(conns "$work/big" "$port_big" "$tolvy" show "$show_ref")
conn_update=$(conns "$work/big" "$port_big" "$tolvy" update "$update_ref" -s in-review)
conn_curl_list=$(eval "conns '$work/pages' '$port_pages' $curl_list")
conn_curl_update=$(eval "conns '$work/big' '$port_big' $curl_update")

# ---- The table.
ms() { jq -r --arg n "$2" '.results[] | select(.command == $n) | .median * 1000 | . * 100 | round / 100' "$1"; }
cpu() { jq -r --arg n "$2" '.results[] | select(.command == $n) | (.user + .system) * 1000 | . * 10 | round / 10' "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f×", a / b; else print "n/a" }'; }
delta() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.1f ms", a - b }'; }
row_time() {  # FILE NAME NEIGHBOUR-NAME
  local a b
  a=$(ms "$1" "$2")
  b=$(ms "$1" "$3")
  printf '| %s | %s ms | %s ms | %s | %s ms | %s ms | %s (%s) |\n' "$2" "$a" "$(cpu "$1" "$2")" "$3" "$b" \
    "$(cpu "$1" "$3")" "$(ratio "$a" "$b")" "$(delta "$a" "$b")"
}
conn_row() {  # LABEL "server all" ["server all" of the neighbour] NEIGHBOUR-LABEL
  local c=($2)
  if [ -n "${3:-}" ]; then
    local n=($3)
    printf '| %s | %s (connect calls: %s) | %s | %s (connect calls: %s) | |\n' "$1" "${c[0]}" "${c[1]}" "$4" "${n[0]}" "${n[1]}"
  else
    printf '| %s | %s (connect calls: %s) | | | |\n' "$1" "${c[0]}" "${c[1]}"
  fi
}

table() {
  echo "Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); tolvy $("$tolvy" version)."
  echo
  echo "| Command | Median | CPU (user+sys, mean) | Neighbour | Median | CPU (user+sys, mean) | Ratio (difference) |"
  echo "|---|---|---|---|---|---|---|"
  row_time "$work/start.json" "tolvy version" "/bin/true"
  row_time "$work/start.json" "tolvy --help" "/bin/true"
  row_time "$work/start.json" "tolvy prime (no workspace)" "/bin/true"
  row_time "$work/list.json" "tolvy list" "curl, $pages pages"
  row_time "$work/list.json" "tolvy list --ready" "curl, $pages pages"
  row_time "$work/task.json" "tolvy show $show_ref" "curl, same 2 requests"
  row_time "$work/task.json" "tolvy update $update_ref -s in-review" "curl, same 5 requests"
  echo
  echo "Listing: $tasks tasks in $pages pages of $per_page; --ready keeps $ready of them."
  echo
  echo "| Peak memory (max RSS) | KiB | Output bytes |"
  echo "|---|---|---|"
  echo "| tolvy version (baseline) | $mem_base | |"
  echo "| tolvy list, $small_tasks tasks | $mem_small | $bytes_small |"
  echo "| tolvy list, $tasks tasks | $mem_big | $bytes_big |"
  echo "| ratio $tasks / $small_tasks (task ratio $(ratio "$tasks" "$small_tasks")) | $(ratio "$mem_big" "$mem_small") | $(ratio "$bytes_big" "$bytes_small") |"
  echo "| above baseline, ratio | $(ratio $((mem_big - mem_base)) $((mem_small - mem_base))) | |"
  echo "| growth per added task | $(awk -v a="$mem_big" -v b="$mem_small" -v n=$((tasks - small_tasks)) 'BEGIN { printf "%.0f bytes", (a - b) * 1024 / n }') | $(awk -v a="$bytes_big" -v b="$bytes_small" -v n=$((tasks - small_tasks)) 'BEGIN { printf "%.0f bytes", (a - b) / n }') |"
  echo
  echo "| TCP connections to the server | tolvy | Neighbour | curl | |"
  echo "|---|---|---|---|---|"
  conn_row "tolvy version" "$conn_version"
  conn_row "tolvy prime (no workspace)" "$conn_prime"
  conn_row "tolvy list ($pages requests)" "$conn_list" "$conn_curl_list" "curl, $pages pages"
  conn_row "tolvy list --ready" "$conn_ready"
  conn_row "tolvy show (2 requests)" "$conn_show"
  conn_row "tolvy update -s in-review (5 requests)" "$conn_update" "$conn_curl_update" "curl, same 5 requests"
}

if [ -n "${OUT:-}" ]; then
  table | tee "$OUT"
else
  table
fi
