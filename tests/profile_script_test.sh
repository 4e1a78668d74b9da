#!/bin/sh
# The profile script of the package, sourced by sh as login shells do:
# ITK_AUTOLOAD_PATH gets the plugin's folder once, after what was set.
#   profile_script_test.sh SCRIPT PLUGIN_FOLDER
script=$1
folder=$2
status=0
expect() {
  # $1: the value before (unset for "-"), $2: the value after one or two
  # sourcings.
  for times in 1 2; do
    after=$(
      if [ "$1" = - ]; then unset ITK_AUTOLOAD_PATH; else ITK_AUTOLOAD_PATH=$1; export ITK_AUTOLOAD_PATH; fi
      . "$script"
      [ "$times" = 2 ] && . "$script"
      sh -c 'printf %s "$ITK_AUTOLOAD_PATH"'
    )
    if [ "$after" != "$2" ]; then
      echo "ITK_AUTOLOAD_PATH '$1' became '$after' after $times sourcing(s), not '$2'" >&2
      status=1
    fi
  done
}
expect - "$folder"
expect "" "$folder"
expect /opt/plugins "/opt/plugins:$folder"
expect "$folder:/opt/plugins" "$folder:/opt/plugins"
expect "/opt/plugins:$folder" "/opt/plugins:$folder"
exit $status
