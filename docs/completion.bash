# bash completion for zandrel. The first word: file names and the action
# words (in any letter case once a "*" or a quote is typed), or the options
# once a "-" is. The text to decode after "*d": zandrel's .qx files (and
# folders), as gunzip offers .gz files, or every file when none is there.
# Later words: file names. Readline quotes what it puts in the line, so
# that the shell never takes an action word for a pattern.
_zandrel()
{
    local current=${COMP_WORDS[COMP_CWORD]} word files
    compopt -o filenames 2>/dev/null
    COMPREPLY=()
    if [ "$COMP_CWORD" -eq 1 ]; then
        case $current in
        -*)
            mapfile -t COMPREPLY < <(compgen -W '--help --version' -- "$current")
            ;;
        '' | [\*\'\"\\]*)
            local typed=${current#[\'\"\\]}
            for word in '*encode' '*e' '*decode' '*d' '*help' '*h'; do
                [[ ${word,,} == "${typed,,}"* ]] && COMPREPLY+=("$word")
            done
            ;;
        esac
        [[ -n $current && ${#COMPREPLY[@]} -gt 0 ]] && return
    fi
    local action=${COMP_WORDS[1]//[\'\"\\]/}
    if [[ $COMP_CWORD -eq 2 && ( ${action,,} == '*d' || ${action,,} == '*decode' ) ]]; then
        mapfile -t files < <(compgen -f -X '!*.qx' -- "$current")
        if [ ${#files[@]} -gt 0 ]; then
            COMPREPLY=("${files[@]}")
            mapfile -t files < <(compgen -d -- "$current")
            COMPREPLY+=("${files[@]}")
            return
        fi
    fi
    mapfile -t files < <(compgen -f -- "$current")
    COMPREPLY+=("${files[@]}")
}
complete -F _zandrel zandrel
