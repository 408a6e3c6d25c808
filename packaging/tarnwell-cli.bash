# bash completion for tarnwell-cli                              -*- shell-script -*-

# One line per option: its name, its short form ("-" for none), the commands
# that take it, and what its value is: "-" for none, "number", "wav" (a WAVE
# file), "dir" (a folder) or "file". Only the long forms are offered; both
# forms are understood before a value.
_tarnwell_cli_options=(
    "--amp           -a  convert,curve,levels,measure  number"
    "--gain-db       -   convert,measure               number"
    "--target-lufs   -   convert                       number"
    "--max-true-peak -   convert                       number"
    "--dual-mono     -   convert,measure               -"
    "--update-stored-figures - convert                 -"
    "--json          -   convert,measure               -"
    "--report        -   convert                       file"
    "--out-dir       -o  convert                       dir"
    "--in-place      -   convert                       -"
    "--jobs          -j  convert,measure               number"
    "--album         -   convert,measure               -"
    "--brief         -   measure                       -"
    "--yes           -y  convert,curve,levels          -"
    "--no-clobber    -n  convert,curve,levels          -"
    "--dry-run       -   convert                       -"
    "--keep-partial  -   convert                       -"
    "--sync          -   convert                       -"
    "--quiet         -q  convert,levels,measure        -"
    "--png           -   curve,levels                  file"
    "--window-rules  -   convert,levels,measure        -"
    "--any-format    -   convert,levels,measure        -"
    "--help          -h  convert,curve,levels,measure  -"
)

# The commands, and what their other arguments are ("wav" or "-" for none).
_tarnwell_cli_commands=(
    "convert  wav"
    "curve    -"
    "levels   wav"
    "measure  wav"
    "help     -"
)

# Completes a value of the given kind into COMPREPLY.
_tarnwell_cli_value()
{
    case $1 in
        wav) _filedir wav ;;
        dir) _filedir -d ;;
        file) _filedir ;;
        *) COMPREPLY=() ;;
    esac
}

# Prints the value kind of option $2 under command $1; fails for an option the
# command does not take.
_tarnwell_cli_option_value()
{
    local line name letter commands value
    for line in "${_tarnwell_cli_options[@]}"; do
        read -r name letter commands value <<<"$line"
        [[ ($name == "$2" || $letter == "$2") && ,$commands, == *,"$1",* ]] &&
            printf '%s\n' "$value" && return 0
    done
    return 1
}

_tarnwell_cli()
{
    local cur prev words cword split
    _init_completion -s || return

    if ((cword == 1)); then
        local line names=()
        for line in "${_tarnwell_cli_commands[@]}"; do names+=("${line%% *}"); done
        COMPREPLY=($(compgen -W "${names[*]} --help --version" -- "$cur"))
        return
    fi

    local command=${words[1]} operands=- line name letter commands value i
    for line in "${_tarnwell_cli_commands[@]}"; do
        read -r name value <<<"$line"
        [[ $name == "$command" ]] && operands=$value
    done

    # "--" ends the options: only operands follow.
    for ((i = 2; i < cword; i++)); do
        if [[ ${words[i]} == -- ]]; then
            _tarnwell_cli_value "$operands"
            return
        fi
    done

    if [[ $prev == -* ]] && value=$(_tarnwell_cli_option_value "$command" "$prev") &&
        [[ $value != - ]]; then
        _tarnwell_cli_value "$value"
        return
    fi
    $split && return

    if [[ $cur == -* ]]; then
        local offered=()
        for line in "${_tarnwell_cli_options[@]}"; do
            read -r name letter commands value <<<"$line"
            [[ ,$commands, == *,"$command",* ]] && offered+=("$name")
        done
        COMPREPLY=($(compgen -W "${offered[*]}" -- "$cur"))
        return
    fi

    _tarnwell_cli_value "$operands"
} &&
    complete -F _tarnwell_cli tarnwell-cli

# ex: filetype=sh
