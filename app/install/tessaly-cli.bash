# Bash completion for tessaly-cli: subcommands, options of each, and the fixed values of
# --format, --effect, --filter and --on-clash.
_tessaly_cli() {
    local cur prev cmd i
    COMPREPLY=()
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    cmd=
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            batch|convert|info|formats) cmd=${COMP_WORDS[i]}; break ;;
        esac
    done

    case $prev in
        --format)
            COMPREPLY=($(compgen -W "jpg bmp rle gif pcx png tga tif jp2 ico wbmp ps pdf svg psd hdp webp" -- "$cur"))
            return ;;
        --effect)
            COMPREPLY=($(compgen -W "grey sepia negative" -- "$cur")); return ;;
        --filter)
            COMPREPLY=($(compgen -W "none triangle hermite bell bspline lanczos3 mitchell nearest linear fastlinear bilinear bicubic projectbw projectwb" -- "$cur"))
            return ;;
        --on-clash)
            COMPREPLY=($(compgen -W "skip number fail" -- "$cur")); return ;;
        --metadata)
            COMPREPLY=($(compgen -W "keep strip strip-gps" -- "$cur")); return ;;
        --out)
            COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --files-from|--report)
            COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --width|--height|--jobs|--resize|--shard|-o|-i)
            return ;;
    esac

    if [ -z "$cmd" ]; then
        COMPREPLY=($(compgen -W "batch convert info formats --help --version" -- "$cur"))
        return
    fi
    if [[ $cur == -* ]]; then
        local opts
        case $cmd in
            batch) opts="--out --width --height --enlarge --shrink --no-keep-aspect --effect --format -o -i --jobs --quiet --recursive --files-from -0 --on-clash --report --shard --fast --auto-orient --auto-adjust-dpi --metadata" ;;
            convert) opts="--resize --filter --keep-aspect --effect -o -i --auto-orient --auto-adjust-dpi --metadata" ;;
            info) opts="-i --auto-orient --auto-adjust-dpi" ;;
            formats) opts="" ;;
        esac
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
        return
    fi
    [ "$cmd" = formats ] && return
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _tessaly_cli tessaly-cli
