# Installs the pinned reference implementation into DEST (a folder of the build tree) with
# `npm ci`, unless the lock file installed there last time is the one in SOURCE.
#   cmake -DNPM=npm -DSOURCE=<this folder> -DDEST=<build folder> -P install.cmake
file(MAKE_DIRECTORY "${DEST}")
foreach(file package.json package-lock.json)
  file(COPY_FILE "${SOURCE}/${file}" "${DEST}/${file}" ONLY_IF_DIFFERENT)
endforeach()
set(stamp "${DEST}/node_modules/.installed-from-lock")
if(EXISTS "${stamp}")
  file(SHA256 "${SOURCE}/package-lock.json" wanted)
  file(SHA256 "${stamp}" installed)
  if(wanted STREQUAL installed)
    return()
  endif()
endif()
execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --engine-strict=false --loglevel=error
                WORKING_DIRECTORY "${DEST}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "npm ci in ${DEST} failed (${status}): the reference implementation is not installed")
endif()
file(COPY_FILE "${SOURCE}/package-lock.json" "${stamp}")
