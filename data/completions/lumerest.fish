# fish completion for lumerest

# The running instance's displays, each once: identifiers, connectors, names and the names the
# popup shows, as `lumerest status --json` lists them.
function __lumerest_displays
    command timeout 2 lumerest status --json 2>/dev/null | command sed -n -E \
        -e 's/^ *"id": ([0-9]+),?$/\1/p' \
        -e '/^ *"connector": "[^"]/{s/^ *"connector": "(.*)",?$/\1/;s/\+/\n/g;p;}' \
        -e '/^ *"(name|shownName)": "[^"]/{s/^ *"(name|shownName)": "(.*)",?$/\2/;s/\\\\"/"/g;s/\\\\\\\\/\\\\/g;p;}' |
        command awk '!seen[$0]++'
end

set -l commands blackout restore toggle keep-awake status
complete -c lumerest -f
complete -c lumerest -n "not __fish_seen_subcommand_from $commands" -s h -l help -d 'Show the options and commands'
complete -c lumerest -n "not __fish_seen_subcommand_from $commands" -l version -d 'Show the version'
complete -c lumerest -n "not __fish_seen_subcommand_from $commands" -l install-gnome-extension -d 'Install and enable the GNOME Shell extension'
complete -c lumerest -n "not __fish_seen_subcommand_from $commands" -l hardware-root -r -F -d 'Read the hardware under a folder, for testing'
complete -c lumerest -n "not __fish_seen_subcommand_from $commands" -a blackout -d 'Black out every display'
complete -c lumerest -n "not __fish_seen_subcommand_from $commands" -a restore -d 'Bring every display back'
complete -c lumerest -n "not __fish_seen_subcommand_from $commands" -a toggle -d 'Black out one display, or bring it back'
complete -c lumerest -n "not __fish_seen_subcommand_from $commands" -a keep-awake -d 'Keep the computer awake, or stop'
complete -c lumerest -n "not __fish_seen_subcommand_from $commands" -a status -d 'Show the displays and keep awake'
complete -c lumerest -n "__fish_seen_subcommand_from toggle; and test (count (commandline -opc)) -eq 2" -a '(__lumerest_displays)'
complete -c lumerest -n "__fish_seen_subcommand_from keep-awake; and test (count (commandline -opc)) -eq 2" -a 'on off'
complete -c lumerest -n "__fish_seen_subcommand_from status; and test (count (commandline -opc)) -eq 2" -a '--json'
