# Start-up against job size, from startup.dat as orrery_bench writes it
# (ranks, all windows mapped, every rank's first line, the MPI floor; median
# seconds); run in that folder.
set terminal pngcairo size 900,540 font ',10'
set termoption noenhanced
set output 'startup.png'
set title 'Start-up against job size (mpiexec, a display per rank)'
set xlabel 'ranks (log scale)'
set ylabel 'seconds from the launcher start'
set logscale x 2
set key top left
set grid
plot 'startup.dat' using 1:3 with linespoints lw 2 title "orrery_cluster, every rank's first line", \
     'startup.dat' using 1:2 with linespoints lw 1 dt 2 title 'orrery_cluster, all windows mapped', \
     'startup.dat' using 1:4 with linespoints lw 2 title 'MPI floor, every rank printed'
