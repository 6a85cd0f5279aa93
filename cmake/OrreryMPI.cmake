# Finds the MPI that orrery_cluster is built with: its compiler wrapper, its
# launcher, and the family and version of both. Sets
#   ORRERY_MPI_WRAPPER, ORRERY_MPI_LAUNCHER   (cache: the programs)
#   mpi_found        YES when both exist and do not belong to two different
#                    MPIs that it knows
#   mpi_family       mpich (MPICH and its derivatives: Intel MPI, MVAPICH,
#                    Cray MPICH), openmpi, or unknown
#   mpi_name         "MPICH 4.0.2", "Open MPI 4.1.4", or a derivative's or
#                    an unknown library's own first line
#   mpi_confirmed    YES when the launcher's --version names the library's
#                    family and version; otherwise configuring says so
#   mpi_builtin      YES when the C++ compiler is itself the MPI wrapper
#                    (Cray's CC), as FindMPI finds it
#   mpi_why          why not found, for the message that says so
#
# ORRERY_MPI=auto looks where CMake's FindMPI does: MPI_HOME (a variable or
# the environment), else MPI_CXX_COMPILER, else the first mpicxx on PATH;
# the launcher is the mpiexec (or mpirun) beside the wrapper. So a loaded
# module, a Spack view or a vendor MPI is found as it is. ORRERY_MPI=mpich
# and openmpi take Debian's exact names, whatever its plain ones point at.

# The family, version and vendor that a program's text names: the
# library's own version string, or a launcher's --version. The vendor is
# "" for MPICH and Open MPI themselves; MPICH's derivatives, first, count as
# MPICH.
function(orrery_mpi_identify text family_var version_var vendor_var)
  set(family "")
  set(version "")
  set(vendor "")
  if(text MATCHES "Intel\\(R\\) MPI Library[^0-9]*([0-9][0-9.]*)")
    set(family mpich)
    set(version "${CMAKE_MATCH_1}")
    set(vendor "Intel MPI")
  elseif(text MATCHES "MVAPICH2?[ \t]+Version[ \t:]*([0-9][0-9.a-z]*)")
    set(family mpich)
    set(version "${CMAKE_MATCH_1}")
    set(vendor "MVAPICH")
  elseif(text MATCHES "CRAY MPICH version ([0-9][0-9.]*)")
    set(family mpich)
    set(version "${CMAKE_MATCH_1}")
    set(vendor "Cray MPICH")
  elseif(text MATCHES "MPICH Version:[ \t]*([0-9][0-9.]*)")
    set(family mpich)
    set(version "${CMAKE_MATCH_1}")
  elseif(text MATCHES "HYDRA build details:.*Version:[ \t]*([0-9][0-9.]*)")
    set(family mpich)
    set(version "${CMAKE_MATCH_1}")
  elseif(text MATCHES "Open MPI v([0-9][0-9.]*)")
    set(family openmpi)
    set(version "${CMAKE_MATCH_1}")
  elseif(text MATCHES "\\((OpenRTE|Open MPI)\\) ([0-9][0-9.]*)")
    set(family openmpi)
    set(version "${CMAKE_MATCH_2}")
  endif()
  set(${family_var} "${family}" PARENT_SCOPE)
  set(${version_var} "${version}" PARENT_SCOPE)
  set(${vendor_var} "${vendor}" PARENT_SCOPE)
endfunction()

# A change of ORRERY_MPI looks again; the programs found for the old value
# would otherwise stay in the cache.
if(DEFINED ORRERY_MPI_LOOKED_FOR AND NOT ORRERY_MPI STREQUAL "${ORRERY_MPI_LOOKED_FOR}")
  unset(ORRERY_MPI_WRAPPER CACHE)
  unset(ORRERY_MPI_LAUNCHER CACHE)
endif()
set(ORRERY_MPI_LOOKED_FOR "${ORRERY_MPI}" CACHE INTERNAL "The ORRERY_MPI the programs were found for")

set(mpi_builtin NO)
if(ORRERY_MPI STREQUAL "auto")
  set(mpi_home "${MPI_HOME}")
  if(NOT mpi_home AND DEFINED ENV{MPI_HOME})
    set(mpi_home "$ENV{MPI_HOME}")
  endif()
  if(mpi_home)
    find_program(ORRERY_MPI_WRAPPER NAMES mpicxx mpic++ mpiCC HINTS "${mpi_home}/bin" NO_DEFAULT_PATH)
  elseif(MPI_CXX_COMPILER)
    set(ORRERY_MPI_WRAPPER "${MPI_CXX_COMPILER}" CACHE FILEPATH "MPI compiler wrapper")
  else()
    find_program(ORRERY_MPI_WRAPPER NAMES mpicxx mpic++ mpiCC)
    # No wrapper of its own: the C++ compiler may be one (Cray's CC), which
    # builds an MPI program with no options.
    if(NOT ORRERY_MPI_WRAPPER)
      try_compile(builtin "${CMAKE_BINARY_DIR}/CMakeFiles/orrery_mpi_builtin"
                  "${CMAKE_CURRENT_LIST_DIR}/mpi_version.cpp")
      if(builtin)
        set(ORRERY_MPI_WRAPPER "${CMAKE_CXX_COMPILER}" CACHE FILEPATH "MPI compiler wrapper" FORCE)
      endif()
    endif()
  endif()
  if(ORRERY_MPI_WRAPPER STREQUAL CMAKE_CXX_COMPILER)
    set(mpi_builtin YES)
  endif()
  if(ORRERY_MPI_WRAPPER)
    get_filename_component(wrapper_dir "${ORRERY_MPI_WRAPPER}" DIRECTORY)
    find_program(ORRERY_MPI_LAUNCHER NAMES mpiexec mpirun HINTS "${wrapper_dir}" NO_DEFAULT_PATH)
    # A compiler that is the wrapper may have no launcher beside it: Slurm's
    # srun is then the one there is.
    if(mpi_builtin AND NOT ORRERY_MPI_LAUNCHER)
      find_program(ORRERY_MPI_LAUNCHER NAMES srun)
    endif()
  endif()
  set(wanted "no MPI was found (an mpicxx and the mpiexec beside it: under MPI_HOME, as MPI_CXX_COMPILER or first on PATH)")
elseif(ORRERY_MPI STREQUAL "mpich")
  find_program(ORRERY_MPI_WRAPPER NAMES mpicxx.mpich)
  find_program(ORRERY_MPI_LAUNCHER NAMES mpiexec.mpich)
  set(wanted "MPICH was not found (mpicxx.mpich and mpiexec.mpich)")
elseif(ORRERY_MPI STREQUAL "openmpi")
  find_program(ORRERY_MPI_WRAPPER NAMES mpicxx.openmpi)
  find_program(ORRERY_MPI_LAUNCHER NAMES mpirun.openmpi)
  set(wanted "Open MPI was not found (mpicxx.openmpi and mpirun.openmpi)")
else()
  message(FATAL_ERROR "ORRERY_MPI is auto, mpich or openmpi, not \"${ORRERY_MPI}\"")
endif()

set(mpi_found NO)
set(mpi_family "")
set(mpi_name "")
set(mpi_confirmed NO)
set(mpi_why "")
# Checked on disk as well: a cache entry may name an MPI since removed.
if(NOT EXISTS "${ORRERY_MPI_WRAPPER}" OR NOT EXISTS "${ORRERY_MPI_LAUNCHER}")
  set(mpi_why "${wanted}")
else()
  # The library's family and version, from a program built with the wrapper.
  set(probe "${CMAKE_BINARY_DIR}/CMakeFiles/orrery_mpi_version")
  execute_process(COMMAND "${ORRERY_MPI_WRAPPER}" -o "${probe}"
                          "${CMAKE_CURRENT_LIST_DIR}/mpi_version.cpp"
                  RESULT_VARIABLE built OUTPUT_QUIET ERROR_VARIABLE build_error)
  set(library_text "")
  if(built EQUAL 0)
    execute_process(COMMAND "${probe}" RESULT_VARIABLE ran OUTPUT_VARIABLE library_text
                    ERROR_QUIET TIMEOUT 60)
  endif()
  orrery_mpi_identify("${library_text}" lib_family lib_version lib_vendor)
  execute_process(COMMAND "${ORRERY_MPI_LAUNCHER}" --version OUTPUT_VARIABLE launcher_text
                  ERROR_VARIABLE launcher_text TIMEOUT 60)
  orrery_mpi_identify("${launcher_text}" run_family run_version run_vendor)
  # The library as it names itself: its first line that says something.
  string(REGEX REPLACE "^[ \t\r\n]+" "" own_name "${library_text}")
  string(REGEX REPLACE "[\r\n].*" "" own_name "${own_name}")
  string(STRIP "${own_name}" own_name)
  if(NOT built EQUAL 0)
    set(mpi_why "${ORRERY_MPI_WRAPPER} cannot build an MPI program: ${build_error}")
  elseif(lib_family AND run_family AND NOT lib_vendor AND NOT run_vendor AND
         (NOT lib_family STREQUAL run_family OR NOT lib_version STREQUAL run_version))
    # Two MPIs that are known apart: the launcher would start a job of singletons.
    string(CONCAT mpi_why "the launcher ${ORRERY_MPI_LAUNCHER} (${run_family} ${run_version}) "
                          "does not belong to the MPI of ${ORRERY_MPI_WRAPPER} "
                          "(${lib_family} ${lib_version})")
  else()
    set(mpi_found YES)
    if(lib_family)
      set(mpi_family ${lib_family})
    else()
      set(mpi_family unknown)
    endif()
    if(lib_family AND lib_family STREQUAL run_family AND lib_version STREQUAL run_version AND
       lib_vendor STREQUAL run_vendor)
      set(mpi_confirmed YES)
    endif()
    if(lib_vendor OR NOT lib_family)
      set(mpi_name "${own_name}")
    elseif(mpi_family STREQUAL "mpich")
      set(mpi_name "MPICH ${lib_version}")
    else()
      set(mpi_name "Open MPI ${lib_version}")
    endif()
    if(NOT mpi_name)
      set(mpi_name "an MPI that does not name itself")
    endif()
  endif()
endif()
