# Sourced by scripts/demo, the README's and docs/' examples and the tests that start programs with
# a home of their own: `vop_own_home DIR` makes DIR the home folder of every program started after
# it. HOME alone is not enough: the GPU driver finds the home through the user database, so its
# shader cache, and any other cache or setting, is sent into DIR by the freedesktop folder
# variables and the driver's own. Nothing lands in the user's real home.
vop_own_home() {
  local home=$1
  mkdir -p "$home/.cache"
  export HOME=$home
  export XDG_CACHE_HOME=$home/.cache XDG_CONFIG_HOME=$home/.config
  export XDG_DATA_HOME=$home/.local/share XDG_STATE_HOME=$home/.local/state
  # The folder the driver makes its mesa_shader_cache folder in (it makes no parent folder).
  export MESA_SHADER_CACHE_DIR=$home/.cache
}
