#!/bin/sh
# The simulated product's driver start-up script, installed at
# "<root>/Library/Application Support/CorvaneEmu/VirtualBoxStartup.sh".
#   restart  (re)loads the driver, or fails with an error line
#   install  run once by the package after installation: loads the driver only when
#            it comes up at installation
#   stop     unloads it
# How the driver behaves (yes: loads at installation; no: only on restart; fails: never)
# is the machine's policy when its root has one, else the one the package was built with.
here=$(cd "$(dirname "$0")" && pwd -P) || exit 1
root=$(cd "$here/../../.." && pwd -P) || exit 1
kext="$root/Library/Extensions/VBoxDrv.kext"
loaded="$root/var/run/kexts"
marker="$loaded/com.corvane.emu.kext.VBoxDrv"

behaviour=yes
if [ -f "$root/var/db/sim-driver-policy" ]; then
    behaviour=$(cat "$root/var/db/sim-driver-policy")
elif [ -f "$kext/Contents/Resources/SimBehaviour" ]; then
    behaviour=$(cat "$kext/Contents/Resources/SimBehaviour")
fi

load() {
    if [ "$behaviour" = fails ] || [ ! -d "$kext" ]; then
        echo "Error: failed to load VBoxDrv.kext, the VirtualBox kernel driver (the system refused it)."
        exit 1
    fi
    mkdir -p "$loaded" && echo "5.2.44" > "$marker" || exit 1
    echo "Loading VirtualBox kernel driver VBoxDrv.kext: done."
}

case "$1" in
    restart|start)
        rm -f "$marker"
        load
        ;;
    install)
        if [ "$behaviour" = yes ]; then load; fi
        ;;
    stop)
        rm -f "$marker"
        echo "Unloading VirtualBox kernel driver VBoxDrv.kext: done."
        ;;
    *)
        echo "Usage: $0 {start|stop|restart}"
        exit 1
        ;;
esac
exit 0
