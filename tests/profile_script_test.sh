#!/bin/sh
# The profile script of the package, sourced by sh as login shells do:
# ITK_AUTOLOAD_PATH gets the plugin's folder once, after what was set, and
# only while the folder is there (the script, a conffile, stays after the
# package is removed). The script is tried with a folder of the test's own
# in place of the plugin's.
#   profile_script_test.sh SCRIPT PLUGIN_FOLDER
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
folder=$work/itk-plugins
script=$work/profile.sh
sed "s|$2|$folder|g" "$1" >"$script"
grep -q "$folder" "$script" || { echo "$1 does not name $2" >&2; exit 1; }
status=0
expect() {
  # $1: the value before, $2: the value after one or two sourcings; "-"
  # stands for unset.
  for times in 1 2; do
    after=$(
      if [ "$1" = - ]; then unset ITK_AUTOLOAD_PATH; else ITK_AUTOLOAD_PATH=$1; export ITK_AUTOLOAD_PATH; fi
      . "$script"
      [ "$times" = 2 ] && . "$script"
      sh -c 'printf %s "${ITK_AUTOLOAD_PATH--}"'
    )
    if [ "$after" != "$2" ]; then
      echo "ITK_AUTOLOAD_PATH '$1' became '$after' after $times sourcing(s), not '$2'" >&2
      status=1
    fi
  done
}
mkdir "$folder"
expect - "$folder"
expect "" "$folder"
expect /opt/plugins "/opt/plugins:$folder"
expect "$folder:/opt/plugins" "$folder:/opt/plugins"
expect "/opt/plugins:$folder" "/opt/plugins:$folder"
# After "apt-get remove": the folder is gone, the script adds nothing.
rmdir "$folder"
expect - -
expect "" ""
expect /opt/plugins /opt/plugins
exit $status
