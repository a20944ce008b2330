# A folder as the enumeration expects it: DIR/profiles/display and DIR/profiles/printer, with a
# damaged display profile among the good ones.
#   cmake -DWORK=... -DEXAMPLES=... -P MakeListing.cmake
cmake_minimum_required(VERSION 3.25)

set(listing ${WORK}/listing/profiles)
file(REMOVE_RECURSE ${WORK}/listing)
file(MAKE_DIRECTORY ${listing}/display ${listing}/printer)
file(COPY_FILE ${EXAMPLES}/profiles/display/wide-gamut.kpf ${listing}/display/wide-gamut.kpf)
file(COPY_FILE ${WORK}/damaged-tag-size.kpf ${listing}/display/broken.kpf)
file(COPY_FILE ${EXAMPLES}/profiles/printer/coated.kpf ${listing}/printer/coated.kpf)
# Not a profile by its name: never reported.
file(WRITE ${listing}/display/notes.txt "not a profile\n")
