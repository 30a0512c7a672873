# bash completion for vypack                                   -*- shell-script -*-
# Installed as share/bash-completion/completions/vypack.

_vypack()
{
    local cur prev words cword
    _init_completion -s || return

    local commands="list l extract x create c add a test t cat remove rm help"
    if ((cword == 1)); then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi

    local command=${words[1]}
    case $prev in
        -C | --directory)
            _filedir -d
            return
            ;;
        --password-file)
            _filedir
            return
            ;;
        --format)
            COMPREPLY=($(compgen -W "tar tar.gz tar.bz2 tar.xz tar.zst zip 7z" -- "$cur"))
            return
            ;;
        --overwrite)
            COMPREPLY=($(compgen -W "replace skip fail" -- "$cur"))
            return
            ;;
        -j | --threads | -l | --level | --strip-components | --exclude | -p | --password)
            return
            ;;
    esac
    if [[ $cur == --overwrite=* ]]; then
        COMPREPLY=($(compgen -W "replace skip fail" -- "${cur#--overwrite=}"))
        return
    fi

    local opts="-q --quiet --debug -h --help -j --threads"
    case $command in
        list | l) opts+=" -v --verbose --json --exclude -p --password --password-file" ;;
        extract | x) opts+=" -v --verbose -C --directory --strip-components --exclude --overwrite= -p --password --password-file" ;;
        create | c) opts+=" -v --verbose -C --directory --exclude -l --level --format -p --password --password-file --encrypt --encrypt-names" ;;
        add | a) opts+=" -v --verbose -C --directory --exclude -l --level -p --password --password-file --encrypt --encrypt-names" ;;
        test | t) opts+=" -v --verbose --exclude -p --password --password-file" ;;
        cat) opts+=" -p --password --password-file" ;;
        remove | rm) opts+=" -v --verbose" ;;
        help)
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
            return
            ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi

    # The archive first: for reading commands, the formats vypack reads;
    # then members (not completed) or local files to add.
    local i arg archive_seen=0
    for ((i = 2; i < cword; i++)); do
        arg=${words[i]}
        case $arg in
            -C | --directory | --password-file | --format | -j | --threads | -l | --level | --strip-components | --exclude | -p | --password)
                ((i++))
                ;;
            -*) ;;
            *) archive_seen=1 ;;
        esac
    done
    if ((archive_seen == 0)); then
        case $command in
            create | c | add | a) _filedir '@(tar|tar.gz|tgz|tar.bz2|tbz2|tar.xz|txz|tar.zst|tzst|zip|7z)' ;;
            *) _filedir '@(tar|tar.gz|tgz|tar.bz2|tbz2|tbz|tar.xz|txz|tar.lzma|tar.zst|tzst|zip|jar|7z|a|rcc)' ;;
        esac
        return
    fi
    case $command in
        create | c | add | a) _filedir ;;
    esac
} &&
    complete -F _vypack vypack
