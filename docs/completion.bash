# bash completion for zandrel: the action words for the first argument,
# quoted so that the shell never takes them for patterns; file names for the
# rest, and for a first argument that is no action word.
_zandrel()
{
    local current=${COMP_WORDS[COMP_CWORD]}
    if [ "$COMP_CWORD" -eq 1 ] && [[ -z $current || $current == [\*\'\"]* ]]; then
        local bare=${current#[\'\"]} word
        COMPREPLY=()
        for word in '*encode' '*e' '*decode' '*d' '*help' '*h'; do
            [[ $word == "$bare"* ]] && COMPREPLY+=("'$word'")
        done
        [ ${#COMPREPLY[@]} -gt 0 ] && return
    fi
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$current")
}
complete -F _zandrel zandrel
