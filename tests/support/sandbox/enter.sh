#!/bin/sh
# Runs a command in a throwaway view of this machine, for tests and demos that install for
# real. In a private mount namespace /usr, /etc, /var, /opt and /home become overlays whose
# changes live in memory, and /run and /tmp are fresh tmpfs (sudo's timestamps, the overlays'
# upper layers). When the command ends the namespace goes, and every change with it.
#
# Needs root. When the view cannot be made the command still runs, with LMSETUP_SANDBOX set
# to "unavailable: <why>", so tests can skip; inside the view LMSETUP_SANDBOX is "1".
#
#   sh tests/support/sandbox/enter.sh <program> [arguments...]
set -u

unavailable() {
    LMSETUP_SANDBOX="unavailable: $1"
    export LMSETUP_SANDBOX
    unset LMSETUP_SANDBOX_STAGE
}

if [ "${LMSETUP_SANDBOX_STAGE:-}" != inner ]; then
    if [ "$(id -u)" -ne 0 ]; then
        unavailable "not root"
        exec "$@"
    fi
    if ! command -v unshare >/dev/null 2>&1 || ! unshare --mount --propagation private true 2>/dev/null; then
        unavailable "no private mount namespace (unshare)"
        exec "$@"
    fi
    LMSETUP_SANDBOX_STAGE=inner
    export LMSETUP_SANDBOX_STAGE
    exec unshare --mount --propagation private -- sh "$0" "$@"
fi

reason=
if ! mount -t tmpfs -o mode=0755 lmsandbox /run; then
    reason="cannot mount tmpfs on /run"
fi
state=/run/.lmsandbox
# /tmp is a fresh tmpfs, unless the program or the folder it runs in lives there (a checkout
# under /tmp): then an overlay keeps it.
case "$1:$PWD" in
/tmp/* | *:/tmp/*) scratch_dirs="/usr /etc /var /opt /home /tmp" ;;
*) scratch_dirs="/usr /etc /var /opt /home" ;;
esac
if [ -z "$reason" ]; then
    mkdir -m 0700 "$state"
    for dir in $scratch_dirs; do
        [ -d "$dir" ] || continue
        mkdir -p "$state$dir/upper" "$state$dir/work"
        # The upper layer's root gives the merged folder its owner and mode (/tmp: 1777).
        chown --reference="$dir" "$state$dir/upper"
        chmod "$(stat -c %a "$dir")" "$state$dir/upper"
        if ! mount -t overlay lmsandbox -o "lowerdir=$dir,upperdir=$state$dir/upper,workdir=$state$dir/work" "$dir"; then
            reason="the kernel refused an overlay on $dir"
            break
        fi
    done
fi
if [ -z "$reason" ] && [ "$scratch_dirs" = "${scratch_dirs%/tmp}" ]; then
    # The display's sockets stay reachable, for the wizard in the demo.
    x11=
    if [ -d /tmp/.X11-unix ]; then
        x11="$state/x11"
        mkdir -p "$x11"
        mount --bind /tmp/.X11-unix "$x11" || x11=
    fi
    if mount -t tmpfs -o mode=1777 lmsandbox /tmp; then
        if [ -n "$x11" ]; then
            mkdir -p -m 1777 /tmp/.X11-unix
            mount --move "$x11" /tmp/.X11-unix || true
        fi
    else
        reason="cannot mount tmpfs on /tmp"
    fi
fi

if [ -n "$reason" ]; then
    unavailable "$reason"
    exec "$@"
fi

mkdir -p /run/lock /run/user
chmod 1777 /run/lock
# Device rules are installed for real, but the system's devices are left alone: udevadm
# only records how it was called.
mkdir -p /usr/local/sbin
cat >/usr/local/sbin/udevadm <<'STUB'
#!/bin/sh
echo "$*" >>/tmp/udevadm.calls
STUB
chmod 0755 /usr/local/sbin/udevadm
# The rules folder of a system with udev, which minimal containers lack.
mkdir -p /etc/udev/rules.d

HOME=/tmp/.lmsandbox-root
mkdir -p -m 0700 "$HOME"
LMSETUP_SANDBOX=1
export HOME LMSETUP_SANDBOX
unset LMSETUP_SANDBOX_STAGE
exec "$@"
