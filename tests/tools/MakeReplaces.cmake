# kpf make over existing files: a symbolic link keeps naming the file it named, which takes the
# new profile, and the file keeps its permissions.
#   cmake -DKPF=... -DDESCRIPTION=... -DKEEP=profile -DWORK=... -P MakeReplaces.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/real)
file(COPY_FILE ${KEEP} ${WORK}/real/profile.kpf)
file(CHMOD ${WORK}/real/profile.kpf PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
file(CREATE_LINK real/profile.kpf ${WORK}/link.kpf SYMBOLIC)
execute_process(COMMAND ${KPF} make display ${DESCRIPTION} -o ${WORK}/link.kpf
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "kpf make failed:\n${out}${err}")
endif()
if(NOT IS_SYMLINK ${WORK}/link.kpf)
    message(SEND_ERROR "the link was replaced by a file")
endif()
file(READ ${KEEP} old HEX)
file(READ ${WORK}/real/profile.kpf new HEX)
if(new STREQUAL old)
    message(SEND_ERROR "the linked file was not replaced")
endif()
execute_process(COMMAND stat -c %a ${WORK}/real/profile.kpf OUTPUT_VARIABLE mode
    OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT mode STREQUAL "640")
    message(SEND_ERROR "the new file has mode ${mode}, the old one had 640")
endif()
file(GLOB left ${WORK}/real/.* ${WORK}/.*)
if(left)
    message(SEND_ERROR "left behind: ${left}")
endif()
