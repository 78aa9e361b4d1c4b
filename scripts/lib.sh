# Shared by the scripts: their --help and --version, installing missing Debian packages,
# configuring and building.
VOP_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# vop_own_home DIR: HOME and every cache and settings folder (the GPU driver's too) in DIR.
source "$VOP_ROOT/scripts/home.sh"

# vop_script_options SCRIPT ARGS...: with --help or -h among ARGS, prints SCRIPT's leading comment
# (what it does, its options and settings) and exits 0; with --version, "<script> <version>".
vop_script_options() {
  local script=$1 arg
  shift
  for arg in "$@"; do
    case $arg in
      --help | -h)
        sed -n '2,/^[^#]/{/^#/!d; s/^# \{0,1\}//; s/^#$//; p}' "$script"
        exit 0
        ;;
      --version)
        printf '%s %s\n' "$(basename "$script")" \
          "$(sed -n 's/^project(.* VERSION \([0-9.]*\)).*/\1/p' "$VOP_ROOT/CMakeLists.txt")"
        exit 0
        ;;
    esac
  done
}

# vop_install_packages [LIST]: installs the missing packages of scripts/LIST (default
# packages.txt, everything; packages-release.txt is what a release build of the bundles needs).
vop_install_packages() {
  local list="$VOP_ROOT/scripts/${1:-packages.txt}"
  local missing=() pkg
  while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done < "$list"
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [[ $(id -u) -ne 0 ]] && sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq </dev/null
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
  fi
}

# vop_configure BUILD [cmake arguments...]: configures BUILD with Ninja (and ccache when there is one).
vop_configure() {
  local build="$1"; shift
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$VOP_ROOT" -B "$build" -G Ninja "${launcher[@]}" "$@"
}

# vop_compile BUILD [targets...]: builds the targets named (all of them when none is named) with
# VOP_JOBS parallel jobs (default: all cores).
vop_compile() {
  local build="$1"; shift
  local targets=()
  (($#)) && targets=(--target "$@")
  cmake --build "$build" -j "${VOP_JOBS:-$(nproc)}" "${targets[@]}"
}

# vop_build BUILD [cmake arguments...]: configures BUILD and builds everything.
vop_build() {
  local build="$1"; shift
  vop_configure "$build" "$@"
  vop_compile "$build"
}

# The file in the plug-in folder where scripts/install records the folders it made.
VOP_INSTALL_RECORD=.vop-install-folders

# The plug-in bundles a user installs.
VOP_BUNDLES=(vireon_omnel_plugin_velm_effect vireon_omnel_plugin_quon_effect vireon_omnel_plugin_importer)

# vop_plugin_folder BUILD: the folder the bundles are installed into: the editor's plug-in folder
# under the root of the folders shared by all users (the variable VOP_SYSTEM_LIBRARY_ROOT, else the
# build's setting of that name, else /Library).
vop_plugin_folder() {
  local root=${VOP_SYSTEM_LIBRARY_ROOT:-}
  if [[ -z $root && -f $1/CMakeCache.txt ]]; then
    root=$(sed -n 's/^VOP_SYSTEM_LIBRARY_ROOT:[A-Z]*=//p' "$1/CMakeCache.txt")
  fi
  root=${root:-/Library}
  printf '%s\n' "${root%/}/Application Support/Adobe/Common/Plug-ins/7.0/MediaCore/vireon_omnel_plugin"
}

# vop_install_records DEST: the files recording folders that scripts/install made for the plug-in
# folder DEST: the one in DEST and those an install left in DEST's parents (recorded there before
# it made the folders below).
vop_install_records() {
  local folder=$1 parent
  while :; do
    if [[ -f $folder/$VOP_INSTALL_RECORD && ! -L $folder/$VOP_INSTALL_RECORD ]]; then
      printf '%s\n' "$folder/$VOP_INSTALL_RECORD"
    fi
    parent=$(dirname "$folder")
    [[ $parent == "$folder" ]] && break
    folder=$parent
  done
}

# vop_recorded_folders DEST: the folders the records of vop_install_records name that are DEST or
# one of its parents (a record edited to name another folder is ignored), deepest first, once each.
vop_recorded_folders() {
  local dest=$1 record folder
  while IFS= read -r record; do
    while IFS= read -r folder; do
      if [[ -n $folder && ( $dest == "$folder" || $dest == "$folder"/* ) ]]; then
        printf '%s\n' "$folder"
      fi
    done < "$record"
  done < <(vop_install_records "$dest") | awk '!seen[$0]++ { print length($0) "\t" $0 }' | sort -rn | cut -f2-
}

# vop_write_install_record FILE [add]: the lines on standard input become the record FILE (with
# add, after what it held when it is a record: a regular file, no link). The record is written anew
# beside and moved into place, so a link or a FIFO at its name is replaced, never written through;
# a folder there is refused.
vop_write_install_record() {
  local file=$1 mode=${2:-} tmp
  if [[ -d $file && ! -L $file ]]; then
    echo "install: $file is a folder, not a record of made folders" >&2
    return 1
  fi
  tmp=$(mktemp "$(dirname "$file")/.vop-install-record.XXXXXX") || return 1
  if { if [[ $mode == add && -f $file && ! -L $file ]]; then cat "$file"; fi; cat; } > "$tmp" &&
    mv -f "$tmp" "$file"; then
    return 0
  fi
  rm -f "$tmp"
  return 1
}

# vop_collect_install_records DEST: once the plug-in folder DEST is made, the folders recorded in
# its parents are recorded in DEST, then those records are removed (in that order: a stop between
# the two leaves them recorded twice, never not at all).
vop_collect_install_records() {
  local dest=$1 record folders
  folders=$(vop_recorded_folders "$dest")
  [[ -n $folders ]] || return 0
  local own=$dest/$VOP_INSTALL_RECORD
  printf '%s\n' "$folders" | vop_write_install_record "$own" || return 1
  while IFS= read -r record; do
    [[ $record == "$own" ]] || rm -f "$record"
  done < <(vop_install_records "$dest")
}
