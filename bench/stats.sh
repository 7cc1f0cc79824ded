# Helpers shared by the comparison scripts (sourced, not run).

# "min median max" of the numbers given as arguments.
stats() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
    END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
          printf "%.3f %.3f %.3f\n", v[1], m, v[NR] }'
}

# The median of the numbers given as arguments.
median() { stats "$@" | awk '{ print $2 }'; }

# a / b with three decimals ("-" when b is 0).
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.3f\n", a / b }'; }

# One line of figures: label, then min / median / max of the values.
report_line() {
  local label=$1
  shift
  read -r lo mid hi < <(stats "$@")
  printf '  %-34s min %8.3f  median %8.3f  max %8.3f\n' "$label" "$lo" "$mid" "$hi"
}

# Runs a command with a scratch settings store and log folder, as a first-time user would
# meet it, so the comparisons neither read nor write the caller's own settings.
scratch_env() {
  local dir=$1
  mkdir -p "$dir/logs"
  export VQ32_REGISTRY_MACHINE="$dir/machine.reg" VQ32_REGISTRY_USER="$dir/user.reg" VQ32_LOG_DIR="$dir/logs"
  # CACHE_PAGES, when set, is the setting Database\CachePages of the runs.
  if [ -n "${CACHE_PAGES:-}" ]; then
    printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallomar\\VQ32\\Database]\r\n"CachePages"=dword:%08x\r\n' \
      "$CACHE_PAGES" >"$dir/machine.reg"
  fi
}

# The 1, 5 and 15 minute load averages: on a shared machine a figure means little without them.
load_now() { cut -d' ' -f1-3 /proc/loadavg; }
