# Paths that are no regular files, for the tests that kpf says what they are and never waits on
# them: a FIFO no one writes, a folder, a file no one may read and one no one may write.
#   cmake -DWORK=... -P MakeNonRegularFiles.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK}/fifo.kpf ${WORK}/folder.kpf ${WORK}/unreadable.kpf
    ${WORK}/read-only.kpf)
execute_process(COMMAND mkfifo ${WORK}/fifo.kpf RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "mkfifo ${WORK}/fifo.kpf failed")
endif()
file(MAKE_DIRECTORY ${WORK}/folder.kpf)
file(WRITE ${WORK}/unreadable.kpf "")
file(CHMOD ${WORK}/unreadable.kpf PERMISSIONS OWNER_WRITE)
file(WRITE ${WORK}/read-only.kpf "")
file(CHMOD ${WORK}/read-only.kpf PERMISSIONS OWNER_READ)
