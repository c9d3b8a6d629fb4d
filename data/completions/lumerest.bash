# bash completion for lumerest                                    -*- shell-script -*-

# The running instance's displays, one word a line, each once: identifiers, connectors, names and
# the names the popup shows, as `lumerest status --json` lists them (nothing when none runs). At most two seconds, so a stuck instance never hangs the
# shell.
_lumerest_displays()
{
    timeout 2 "$1" status --json 2>/dev/null | sed -n -E \
        -e 's/^ *"id": ([0-9]+),?$/\1/p' \
        -e '/^ *"connector": "[^"]/{s/^ *"connector": "(.*)",?$/\1/;s/\+/\n/g;p;}' \
        -e '/^ *"(name|shownName)": "[^"]/{s/^ *"(name|shownName)": "(.*)",?$/\2/;s/\\"/"/g;s/\\\\/\\/g;p;}' |
        awk '!seen[$0]++'
}

_lumerest()
{
    local cur prev words cword
    _init_completion || return

    if [[ $cword -eq 1 ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '-h --help --version --hardware-root --install-gnome-extension' -- "$cur"))
        else
            COMPREPLY=($(compgen -W 'blackout restore toggle keep-awake status' -- "$cur"))
        fi
        return
    fi
    case ${words[1]} in
    toggle)
        [[ $cword -eq 2 ]] || return
        # Names may hold spaces: each candidate is quoted for the shell as it goes in.
        local display
        COMPREPLY=()
        while IFS= read -r display; do
            [[ $display == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$display")")
        done < <(_lumerest_displays "${words[0]}")
        ;;
    keep-awake)
        [[ $cword -eq 2 ]] && COMPREPLY=($(compgen -W 'on off' -- "$cur"))
        ;;
    status)
        [[ $cword -eq 2 ]] && COMPREPLY=($(compgen -W '--json' -- "$cur"))
        ;;
    --hardware-root)
        [[ $cword -eq 2 ]] && _filedir -d
        ;;
    esac
} &&
    complete -F _lumerest lumerest
