# Sourced by the checks that change a copy of the tree: copy_tree SOURCE
# DEST copies the files of SOURCE's working tree but those git ignores (the
# builds among them), or outside a checkout every file but the builds, into
# the folder DEST, which it makes.
copy_tree() {
    mkdir "$2"
    if git -C "$1" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
        git -C "$1" ls-files -z --cached --others --exclude-standard |
            tar -C "$1" --null --ignore-failed-read -T - -cf - 2> /dev/null
    else
        tar -C "$1" --exclude=./build --exclude=./.git -cf - .
    fi | tar -C "$2" -xf -
}
