# shellcheck shell=bash
# Reads the project's tables (cmake/abis.txt, cmake/machines.txt): lines of
# columns between |, the first line that is neither blank nor a # comment
# naming the columns. Sourced by the scripts that need an ABI's or a machine's
# facts.

# The rows of FILE as lines of tab-separated, trimmed columns, the names first.
table_lines() {
  awk -F '|' '!/^[[:space:]]*(#|$)/ {
    line = ""
    for (i = 1; i <= NF; i++) { gsub(/^[[:space:]]+|[[:space:]]+$/, "", $i); line = line (i > 1 ? "\t" : "") $i }
    print line
  }' "$1"
}

# The first column of every row of FILE, one a line.
table_keys() { table_lines "$1" | tail -n +2 | cut -f 1; }

# Sets PREFIX_NAME to each column of the row of FILE whose first column is
# KEY; fails when there is none. A column "-" is empty.
table_row() {
  local file=$1 key=$2 prefix=$3 names values i
  IFS=$'\t' read -r -a names < <(table_lines "$file" | head -n 1)
  IFS=$'\t' read -r -a values < <(table_lines "$file" | tail -n +2 | awk -F '\t' -v key="$key" '$1 == key')
  ((${#values[@]})) || return 1
  for i in "${!names[@]}"; do
    [[ "${values[i]:-}" != - ]] || values[i]=''
    printf -v "${prefix}_${names[i]}" '%s' "${values[i]:-}"
  done
}

# The first column of the row of FILE whose column NAME is VALUE.
table_find() {
  table_lines "$1" | awk -F '\t' -v name="$2" -v value="$3" '
    NR == 1 { for (i = 1; i <= NF; i++) if ($i == name) column = i; next }
    column && $column == value { print $1; exit }'
}
