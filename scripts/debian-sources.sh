# Debian source packages fetched with apt-get's own source list, state and cache under one
# folder, so the machine's apt setup is never changed; sourced by the stages that need them.
# The caller sets apt_dir, writes its source entries with private_apt_reset and a function of
# its own, then runs private_apt_update.

private_apt_options() {
    private_apt=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
                 -o Dir::State="$apt_dir/state" -o Dir::State::status=/var/lib/dpkg/status
                 -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User="$(id -un)")
}

# An empty private apt folder: no entries, no lists, no cache.
private_apt_reset() {
    rm -rf "$apt_dir"
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial"
    : > "$apt_dir/sources.list"
}

private_apt_update() {
    apt-get -q "${private_apt[@]}" update
}

# fetch_newest_source PACKAGE FOLDER [VERSIONS]: unpacks into FOLDER, with Debian's patches,
# the newest version of PACKAGE (of those matching the extended regex VERSIONS) whose files can
# all be fetched (a mirror may list a version before it holds its files); prints its folder.
fetch_newest_source() {
    local package="$1" folder="$2" versions="${3:-.}" version
    for version in $(apt-cache "${private_apt[@]}" showsrc "$package" | sed -n 's/^Version: //p' | grep -E "$versions" | sort -rV | uniq); do
        if (cd "$folder" && apt-get -q "${private_apt[@]}" source "$package=$version" > "$package.log" 2>&1); then
            find "$folder" -maxdepth 1 -type d -name "$package-*" | head -1
            return 0
        fi
        rm -rf "$folder/$package"-*/
    done
    cat "$folder/$package.log" >&2 2> /dev/null || true
    echo "no source of $package could be fetched" >&2
    return 1
}
