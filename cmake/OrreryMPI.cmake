# Finds the MPI that orrery_cluster is built with: its compiler wrapper, its
# launcher, and the family and version of both. Sets
#   ORRERY_MPI_WRAPPER, ORRERY_MPI_LAUNCHER   (cache: the programs)
#   mpi_found        YES when both exist and belong to one MPI
#   mpi_family       mpich or openmpi
#   mpi_name         "MPICH 4.0.2", "Open MPI 4.1.4"
#   mpi_why          why not found, for the message that says so
#
# ORRERY_MPI=auto looks where CMake's FindMPI does: MPI_HOME (a variable or
# the environment), else MPI_CXX_COMPILER, else the first mpicxx on PATH;
# the launcher is the mpiexec (or mpirun) beside the wrapper. So a loaded
# module, a Spack view or a vendor MPI is found as it is. ORRERY_MPI=mpich
# and openmpi take Debian's exact names, whatever its plain ones point at.

# The family and version that a program's text names: the library's own
# version string, or a launcher's --version.
function(orrery_mpi_identify text family_var version_var)
  set(family "")
  set(version "")
  if(text MATCHES "MPICH Version:[ \t]*([0-9][0-9.]*)")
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
endfunction()

# A change of ORRERY_MPI looks again; the programs found for the old value
# would otherwise stay in the cache.
if(DEFINED ORRERY_MPI_LOOKED_FOR AND NOT ORRERY_MPI STREQUAL "${ORRERY_MPI_LOOKED_FOR}")
  unset(ORRERY_MPI_WRAPPER CACHE)
  unset(ORRERY_MPI_LAUNCHER CACHE)
endif()
set(ORRERY_MPI_LOOKED_FOR "${ORRERY_MPI}" CACHE INTERNAL "The ORRERY_MPI the programs were found for")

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
  endif()
  if(ORRERY_MPI_WRAPPER)
    get_filename_component(wrapper_dir "${ORRERY_MPI_WRAPPER}" DIRECTORY)
    find_program(ORRERY_MPI_LAUNCHER NAMES mpiexec mpirun HINTS "${wrapper_dir}" NO_DEFAULT_PATH)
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
  orrery_mpi_identify("${library_text}" lib_family lib_version)
  execute_process(COMMAND "${ORRERY_MPI_LAUNCHER}" --version OUTPUT_VARIABLE launcher_text
                  ERROR_VARIABLE launcher_text TIMEOUT 60)
  orrery_mpi_identify("${launcher_text}" run_family run_version)
  if(NOT built EQUAL 0)
    set(mpi_why "${ORRERY_MPI_WRAPPER} cannot build an MPI program: ${build_error}")
  elseif(NOT lib_family)
    set(mpi_why "the MPI of ${ORRERY_MPI_WRAPPER} is neither MPICH nor Open MPI")
  elseif(NOT lib_family STREQUAL run_family OR NOT lib_version STREQUAL run_version)
    string(CONCAT mpi_why "the launcher ${ORRERY_MPI_LAUNCHER} (${run_family} ${run_version}) "
                          "does not belong to the MPI of ${ORRERY_MPI_WRAPPER} "
                          "(${lib_family} ${lib_version})")
  else()
    set(mpi_found YES)
    set(mpi_family ${lib_family})
    if(mpi_family STREQUAL "mpich")
      set(mpi_name "MPICH ${lib_version}")
    else()
      set(mpi_name "Open MPI ${lib_version}")
    endif()
  endif()
endif()
