# Sourced by every CI script: packages of this machine's own architecture
# installed with apt-get, as root or else under sudo -n (never a prompt).
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo -n)

# apt_install PACKAGE...: installs those given, if any; the package lists are
# brought up to date once a CI run.
apt_install() {
  [ $# -gt 0 ] || return 0
  if [ -z "${FULLREL3_APT_UPDATED:-}" ]; then
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    export FULLREL3_APT_UPDATED=1
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "$@"
}

installed() { [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]; }

# stage NAME COMMAND...: runs one step and says how long it took.
stage() {
  local name=$1 start=$SECONDS
  shift
  echo "=== $name"
  "$@"
  echo "=== $name: $((SECONDS - start)) s"
}
