# Shared by run-tests.sh and run-example.sh.

# Installs the Debian packages the build needs, only those that are absent.
zv_install_prerequisites() {
  local pkgs=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev ccache locales python3)
  local missing=()
  for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
  fi
}

# The number tests also run under a comma-decimal locale; make one when the
# machine has none (needs root; without it those tests skip).
zv_ensure_comma_locale() {
  locale -a 2>/dev/null | grep -qi '^de_DE.utf-\?8$' && return 0
  [ "$(id -u)" -eq 0 ] || return 0
  localedef -i de_DE -f UTF-8 de_DE.UTF-8 >/dev/null 2>&1 || true
}

zv_jobs() { nproc 2>/dev/null || echo 2; }

# ccache keys on paths relative to the checkout, so every clone of the
# repository (CI clones afresh each time) shares one cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR=1

# zv_configure <build dir> [cmake options...]
zv_configure() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}
