# Installs the build tree into a fresh prefix, then checks the installed
# library from the outside: the shared object's SONAME and exported symbols,
# the headers, a CMake consumer (find_package) and a pkg-config one.
#
# cmake -DVYPACK_BUILD_DIR=... -DCONSUMER_SOURCE_DIR=... -DWORK_DIR=...
#       [-DCMAKE_GENERATOR=...] [-DCMAKE_CXX_COMPILER=...] [-DNM=nm] [-DREADELF=readelf]
#       [-DEXPECTED_HEADERS=a.h,b.h,...]   (the public list; installed must be exactly it)
#       -P run-consumer.cmake

cmake_minimum_required(VERSION 3.16)

foreach(v VYPACK_BUILD_DIR CONSUMER_SOURCE_DIR WORK_DIR)
  if(NOT ${v})
    message(FATAL_ERROR "${v} is not set")
  endif()
endforeach()
if(NOT NM)
  set(NM nm)
endif()
if(NOT READELF)
  set(READELF readelf)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER c++)
endif()

# Runs a command; stops the script with its output when it fails.
function(step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${ARGN}\n${out}\n${err}")
  endif()
  set(STEP_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

step("install" ${CMAKE_COMMAND} --install "${VYPACK_BUILD_DIR}" --prefix "${prefix}")

file(GLOB libdirs LIST_DIRECTORIES true "${prefix}/lib" "${prefix}/lib64" "${prefix}/lib/*-linux-gnu")
set(libdir "")
foreach(d ${libdirs})
  if(EXISTS "${d}/libvypack.so")
    set(libdir "${d}")
  endif()
endforeach()
if(NOT libdir)
  message(FATAL_ERROR "no libvypack.so under ${prefix}")
endif()
message(STATUS "installed into ${prefix}, library in ${libdir}")

# --- the shared object ------------------------------------------------------
step("readelf" ${READELF} -d "${libdir}/libvypack.so")
if(NOT STEP_OUTPUT MATCHES "Library soname: \\[(libvypack\\.so\\.[0-9]+)\\]")
  message(FATAL_ERROR "libvypack.so has no versioned SONAME:\n${STEP_OUTPUT}")
endif()
set(soname "${CMAKE_MATCH_1}")
if(NOT EXISTS "${libdir}/${soname}")
  message(FATAL_ERROR "the SONAME ${soname} is not installed in ${libdir}")
endif()
message(STATUS "SONAME ${soname}")

# Exported classes, and those that must stay inside the library.
set(public_classes Vypack VypackEntry VypackFile VypackDirectory VypackReader VyTar VyZip VyZipFileEntry Vy7Zip VyAr VyRcc
  VyCompressionDevice VyFilterDev VyFilterBase)
set(internal_classes VyLimitedIODevice Vy7ZipFileEntry VyRccFileEntry VyGzipFilter VyBzip2Filter VyXzFilter
  VyZstdFilter VyNoneFilter)

file(GLOB headers RELATIVE "${prefix}/include/vypack" "${prefix}/include/vypack/*.h")
if(NOT headers)
  message(FATAL_ERROR "no headers installed under ${prefix}/include/vypack")
endif()
# The installed set is exactly the public list: nothing missing, nothing extra.
if(EXPECTED_HEADERS)
  string(REPLACE "," ";" expected "${EXPECTED_HEADERS}")
  set(missing ${expected})
  list(REMOVE_ITEM missing ${headers})
  set(extra ${headers})
  list(REMOVE_ITEM extra ${expected})
  if(missing OR extra)
    message(FATAL_ERROR "installed headers differ from the public list: missing '${missing}', extra '${extra}'")
  endif()
endif()
set(declared "")
foreach(h ${headers})
  if(h MATCHES "_p\\.h$")
    message(FATAL_ERROR "private header ${h} is installed")
  endif()
  file(READ "${prefix}/include/vypack/${h}" text)
  string(REGEX MATCHALL "class VYPACK_EXPORT [A-Za-z0-9_]+" decls "${text}")
  foreach(d ${decls})
    string(REPLACE "class VYPACK_EXPORT " "" c "${d}")
    list(APPEND declared ${c})
  endforeach()
  foreach(c ${internal_classes})
    if(text MATCHES "class[ \t]+(VYPACK_EXPORT[ \t]+)?${c}[ \t\n]*[:{]")
      message(FATAL_ERROR "internal class ${c} is defined in the installed header ${h}")
    endif()
  endforeach()
  # A header may befriend only classes it declares itself (or their private
  # records): a format named in another class's header couples the two.
  string(REGEX MATCHALL "friend class [A-Za-z0-9_]+" friends "${text}")
  foreach(f ${friends})
    string(REPLACE "friend class " "" c "${f}")
    if(c IN_LIST public_classes AND NOT text MATCHES "class[ \t]+VYPACK_EXPORT[ \t]+${c}[ \t\n]*[:{]")
      message(FATAL_ERROR "installed header ${h} names ${c}, which it does not declare")
    endif()
  endforeach()
endforeach()
foreach(c ${declared})
  if(NOT c IN_LIST public_classes)
    message(FATAL_ERROR "${c} is exported but is not part of the public interface")
  endif()
endforeach()
message(STATUS "installed headers: ${headers}")

step("nm" ${NM} -D --defined-only --demangle "${libdir}/libvypack.so")
string(REPLACE "\n" ";" symbols "${STEP_OUTPUT}")
set(scopes "")
set(strays "")
foreach(line ${symbols})
  # "0000000000012345 T VyAr::VyAr(QString const&)"
  if(NOT line MATCHES "^[0-9a-f]+ ([A-Za-z]) (.*)$")
    continue()
  endif()
  set(kind "${CMAKE_MATCH_1}")
  set(sym "${CMAKE_MATCH_2}")
  # Weak instantiations of templates from the standard library or Qt over
  # public types have default visibility by their own headers; they are not
  # part of this library's interface.
  if(kind MATCHES "^[WVu]$" AND sym MATCHES "<")
    continue()
  endif()
  string(REGEX REPLACE "^(typeinfo name for|typeinfo for|vtable for|VTT for|construction vtable for|non-virtual thunk to|virtual thunk to|guard variable for) " "" sym "${sym}")
  if(sym MATCHES "^(_init|_fini|_edata|_end|__bss_start)$")
    continue()
  endif()
  # A private record nested in a public class inherits its visibility
  # unless hidden by hand; it is no part of the interface either.
  if(sym MATCHES "Private::|Private\\(|anonymous namespace")
    list(APPEND strays "${sym}")
  elseif(sym MATCHES "^([A-Za-z_][A-Za-z0-9_]*)(::|$)")
    list(APPEND scopes ${CMAKE_MATCH_1})
    if(NOT CMAKE_MATCH_1 IN_LIST public_classes)
      list(APPEND strays "${sym}")
    endif()
  else()
    list(APPEND strays "${sym}")
  endif()
endforeach()
if(strays)
  list(JOIN strays "\n  " s)
  message(FATAL_ERROR "libvypack.so exports symbols outside its public classes:\n  ${s}")
endif()
foreach(c ${declared})
  if(NOT c IN_LIST scopes)
    message(FATAL_ERROR "${c} is declared VYPACK_EXPORT in an installed header but libvypack.so exports none of it")
  endif()
endforeach()
list(REMOVE_DUPLICATES scopes)
message(STATUS "exported classes: ${scopes}")

# --- CMake consumer -----------------------------------------------------------
# Every installed header, on its own, must compile in an outside project.
foreach(h ${headers})
  string(MAKE_C_IDENTIFIER "${h}" id)
  file(WRITE "${WORK_DIR}/headers/${id}.cpp" "#include <${h}>\n#include <${h}>\n")
endforeach()

set(gen_args "")
if(CMAKE_GENERATOR)
  set(gen_args -G "${CMAKE_GENERATOR}")
endif()
step("configure consumer" ${CMAKE_COMMAND} ${gen_args} -S "${CONSUMER_SOURCE_DIR}" -B "${WORK_DIR}/build"
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
  "-DCONSUMER_HEADER_CHECKS=${WORK_DIR}/headers")
step("build consumer" ${CMAKE_COMMAND} --build "${WORK_DIR}/build")

# An ar archive made by binutils: short names, a long one (GNU name table) and
# an odd-sized member (fill byte).
file(MAKE_DIRECTORY "${WORK_DIR}/members")
file(WRITE "${WORK_DIR}/members/short.txt" "seventeen bytes!\n")
file(WRITE "${WORK_DIR}/members/a-member-with-a-long-name.txt" "a longer member, even sized\n")
string(REPEAT "0123456789abcdef" 300 filler)
file(WRITE "${WORK_DIR}/members/bulk.dat" "${filler}x")
set(members "${WORK_DIR}/members/short.txt" "${WORK_DIR}/members/a-member-with-a-long-name.txt"
  "${WORK_DIR}/members/bulk.dat")
step("ar" ar rc "${WORK_DIR}/sample.a" ${members})

step("run consumer" ${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${libdir}"
  "${WORK_DIR}/build/consumer" "${WORK_DIR}" "${WORK_DIR}/sample.a" ${members})
message("${STEP_OUTPUT}")
# The gzip file the library wrote must also satisfy gzip itself.
step("gzip -t" gzip -t "${WORK_DIR}/roundtrip.txt.gz")
step("gzip -dc" gzip -dc "${WORK_DIR}/roundtrip.txt.gz")
file(READ "${WORK_DIR}/roundtrip.txt" plain)
if(NOT STEP_OUTPUT STREQUAL plain)
  message(FATAL_ERROR "gzip -dc of the library's output differs from what was written")
endif()
message(STATUS "gzip agrees with the library's output")

# The catalogs installed with the library are found beside it, with a data
# folder list that does not name the prefix.
if(EXISTS "${prefix}/share/locale/de/LC_MESSAGES/vypack5_qt.qm")
  step("German message" ${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${libdir}" LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8
    LANGUAGE=de XDG_DATA_DIRS=/nonexistent XDG_DATA_HOME=/nonexistent
    "${WORK_DIR}/build/consumer" --catalog "${WORK_DIR}/members/short.txt")
  if(NOT STEP_OUTPUT MATCHES "ist kein Archiv")
    message(FATAL_ERROR "the catalog beside the library was not used:\n${STEP_OUTPUT}")
  endif()
  message(STATUS "catalog found beside the installed library: ${STEP_OUTPUT}")
endif()

# Installed programs find the installed library by their RPATH alone.
if(EXISTS "${prefix}/bin/arprobe")
  step("installed arprobe" ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH "${prefix}/bin/arprobe" "${WORK_DIR}/sample.a")
  if(NOT STEP_OUTPUT MATCHES "path=a-member-with-a-long-name.txt type=file size=28")
    message(FATAL_ERROR "installed arprobe printed:\n${STEP_OUTPUT}")
  endif()
  step("ldd" ldd "${prefix}/bin/arprobe")
  set(loaded "")
  if(STEP_OUTPUT MATCHES "libvypack\\.so\\.[0-9]+ => ([^ ]+)")
    get_filename_component(loaded "${CMAKE_MATCH_1}" REALPATH)
  endif()
  get_filename_component(installed "${libdir}/${soname}" REALPATH)
  if(NOT loaded STREQUAL installed)
    message(FATAL_ERROR "installed arprobe does not load the installed library:\n${STEP_OUTPUT}")
  endif()
  message(STATUS "installed arprobe runs against the installed library")
endif()

# --- pkg-config consumer ------------------------------------------------------
set(ENV{PKG_CONFIG_PATH} "${libdir}/pkgconfig")
step("pkg-config" pkg-config --variable=prefix vypack)
string(STRIP "${STEP_OUTPUT}" pc_prefix)
get_filename_component(pc_prefix "${pc_prefix}" REALPATH)
get_filename_component(real_prefix "${prefix}" REALPATH)
if(NOT pc_prefix STREQUAL real_prefix)
  message(FATAL_ERROR "vypack.pc points at ${pc_prefix}, not the prefix it was installed into (${real_prefix})")
endif()
step("pkg-config" pkg-config --cflags --libs vypack)
string(STRIP "${STEP_OUTPUT}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
step("pkg-config build" ${CMAKE_CXX_COMPILER} -std=c++17 -Wall -Wextra -Werror
  "${CONSUMER_SOURCE_DIR}/pkgconfig_check.cpp" -o "${WORK_DIR}/pkgconfig_check" ${pc_flags})
step("run pkg-config build" ${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${libdir}" "${WORK_DIR}/pkgconfig_check")
message("${STEP_OUTPUT}")
message(STATUS "consumer checks passed")
