#!/usr/bin/env bash
# Installs the Debian packages one make target needs, only those that are
# missing; as root, or through sudo.
#
#   scripts/install-deps.sh cli      building and installing tarnwell-cli alone, without Qt
#                                    (make install-cli)
#   scripts/install-deps.sh run      building and running the programs (make run)
#   scripts/install-deps.sh install  and the manual pages (make install)
#   scripts/install-deps.sh test     everything the tests and benchmarks use (the default)
#   scripts/install-deps.sh fuzz     and clang with libFuzzer (make fuzz; --fuzz also works)
set -euo pipefail

cli_packages=(
  cmake make g++ pkg-config
  nlohmann-json3-dev  # JSON output of tarnwell-cli
  gettext  # xgettext draws tarnwell-cli's texts from its sources, msgfmt compiles po/*.po
  scdoc  # turns the manual pages into troff
)
run_packages=(
  cmake make g++ pkg-config
  qt6-base-dev libgl-dev
  fonts-ipafont-gothic  # the interface's Japanese face
  fonts-urw-base35  # a narrow face for the preview's N, whose room is small
  qt6-translations-l10n  # the file dialogs and edit menus in the user's language
  nlohmann-json3-dev  # JSON output of tarnwell-cli
  gettext  # xgettext draws tarnwell-cli's texts from its sources, msgfmt compiles po/*.po
)
install_packages=(
  scdoc  # turns the manual pages into troff
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  libebur128-dev  # the reference the loudness meter is held to
  locales libc-l10n xvfb xauth  # libc-l10n: the system's reasons in Japanese
  openbox xdotool x11-utils imagemagick  # the real-screen tests and their screenshots
  sox ffmpeg  # the tests read files these programs write
  strace  # fails a sync or sends a signal at one exact system call of a run
  # the installed tree is checked with the tools a system uses on it
  man-db groff binutils bash-completion appstream desktop-file-utils
)
fuzz_packages=(clang libclang-rt-dev)

case "${1:-test}" in
  cli) packages=("${cli_packages[@]}") ;;
  run) packages=("${run_packages[@]}") ;;
  install) packages=("${run_packages[@]}" "${install_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${install_packages[@]}" "${test_packages[@]}") ;;
  fuzz | --fuzz)
    packages=("${run_packages[@]}" "${install_packages[@]}" "${test_packages[@]}" "${fuzz_packages[@]}")
    ;;
  *)
    echo "usage: $0 [cli|run|install|test|fuzz]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  echo "Missing packages (${missing[*]}) and neither root nor sudo to install them." >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
