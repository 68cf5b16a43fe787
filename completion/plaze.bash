# bash completion for plaze                                -*- shell-script -*-
#
# Installed as share/bash-completion/completions/plaze, where bash-completion
# loads it on demand; it can also be sourced directly, as it needs nothing
# from bash-completion itself.

# Words accepted by --backup=CONTROL.
_plaze_backup_words='none off numbered t existing nil simple never'

# Words accepted by --reflink=WHEN.
_plaze_reflink_words='always auto never'

# Sets COMPREPLY to the entries of the word list $1 that start with $2.
_plaze_words()
{
    local IFS=$' \t\n'
    COMPREPLY=($(compgen -W "$1" -- "$2"))
}

# Sets COMPREPLY to the names that start with $2, one per line: "file",
# "directory", "user", "group" or "command" ($1).
_plaze_names()
{
    local IFS=$'\n'
    case $1 in
        file)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$2"))
            ;;
        directory)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -d -- "$2"))
            ;;
        user) COMPREPLY=($(compgen -u -- "$2")) ;;
        group) COMPREPLY=($(compgen -g -- "$2")) ;;
        command)
            compopt -o filenames 2>/dev/null
            # PATH often reaches one directory twice (/bin and /usr/bin).
            COMPREPLY=($(compgen -c -- "$2" | sort -u))
            ;;
    esac
}

# Completes the argument $2 of option $1; returns 1 when $1 takes none.
_plaze_argument()
{
    case $1 in
        --backup) _plaze_words "$_plaze_backup_words" "$2" ;;
        --reflink) _plaze_words "$_plaze_reflink_words" "$2" ;;
        -g | --group) _plaze_names group "$2" ;;
        -o | --owner) _plaze_names user "$2" ;;
        -t | --target-directory) _plaze_names directory "$2" ;;
        --report | --uninstall) _plaze_names file "$2" ;;
        --strip-program) _plaze_names command "$2" ;;
        # A mode, a suffix or a context is free text.
        -m | --mode | -S | --suffix | --context | --validate) COMPREPLY=() ;;
        *) return 1 ;;
    esac
    return 0
}

# The long option that the unambiguous prefix $1 stands for, as getopt_long
# reads abbreviations; $1 itself when it matches none or several.
_plaze_expand_long()
{
    local o match="" n=0
    for o in backup compare context directory dry-run group mode \
        no-target-directory owner preserve-timestamps preserve-context reflink report strip \
        strip-program suffix sync target-directory uninstall validate verbose help version \
        transaction recover rollback; do
        if [[ --$o == "$1" ]]; then
            printf '%s\n' "$1"
            return
        fi
        if [[ --$o == "$1"* ]]; then
            match=--$o
            n=$((n + 1))
        fi
    done
    if ((n == 1)); then printf '%s\n' "$match"; else printf '%s\n' "$1"; fi
}

_plaze()
{
    COMPREPLY=()
    local cword=$COMP_CWORD
    local cur=${COMP_WORDS[cword]}
    local prev=""
    ((cword > 0)) && prev=${COMP_WORDS[cword - 1]}

    # After "--" every word is an operand.
    local i
    for ((i = 1; i < cword; i++)); do
        if [[ ${COMP_WORDS[i]} == -- ]]; then
            _plaze_names file "$cur"
            return 0
        fi
    done

    # "--opt=value": bash splits the word at "=" when "=" is in
    # COMP_WORDBREAKS (the default), otherwise it arrives whole.
    if [[ $cur == = && $prev == --* ]]; then
        _plaze_argument "$(_plaze_expand_long "$prev")" "" && return 0
    elif [[ $prev == = && cword -ge 2 && ${COMP_WORDS[cword - 2]} == --* ]]; then
        _plaze_argument "$(_plaze_expand_long "${COMP_WORDS[cword - 2]}")" "$cur" && return 0
    elif [[ $cur == --*=* ]]; then
        local opt=${cur%%=*}
        if _plaze_argument "$(_plaze_expand_long "$opt")" "${cur#*=}"; then
            # The whole word is replaced, so put the option back in front.
            local j
            for j in "${!COMPREPLY[@]}"; do
                COMPREPLY[j]=$opt=${COMPREPLY[j]}
            done
            return 0
        fi
    fi

    # The argument of an option given as a separate word.  --backup,
    # --context and --reflink take theirs only after "=".
    # A cluster of short options may end with one that takes an argument.
    if [[ $prev =~ ^-[bcCsDdnpTvZ]*([gmotS])$ ]]; then
        _plaze_argument "-${BASH_REMATCH[1]}" "$cur"
        return 0
    fi
    case $prev in
        --*)
            local long
            long=$(_plaze_expand_long "$prev")
            case $long in
                --group | --owner | --target-directory | --mode | --suffix | --strip-program | \
                    --validate | --report | --uninstall)
                    _plaze_argument "$long" "$cur"
                    return 0
                    ;;
            esac
            ;;
    esac

    if [[ $cur == --* ]]; then
        _plaze_words '--backup --backup= --compare --context --context=
            --directory --dry-run --group= --mode= --no-target-directory
            --owner= --preserve-timestamps --preserve-context --reflink --reflink= --report=
            --strip --strip-program= --suffix= --sync --target-directory= --uninstall=
            --validate= --verbose --transaction --transaction= --recover= --rollback
            --help --version' "$cur"
        # An option that still needs its value: no blank after the "=".
        if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]]; then
            compopt -o nospace 2>/dev/null
        fi
        return 0
    fi
    if [[ $cur == -* ]]; then
        _plaze_words '-b -c -C -d -D -g -m -n -o -p -s -S -t -T -v -Z --' "$cur"
        return 0
    fi

    _plaze_names file "$cur"
    return 0
}
complete -F _plaze plaze
