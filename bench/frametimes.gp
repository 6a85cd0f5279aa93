# The frame-time distributions, from frametimes.dat (one block per series,
# its name first) and renderer.txt, as orrery_bench writes them; run in
# that folder.
set terminal pngcairo size 900,540 font ',10'
set termoption noenhanced
set output 'frametimes.png'
renderer = system('cat renderer.txt')
set title sprintf('Frame-time distributions (%s on Xvfb)', renderer)
set xlabel 'frame time (ms, log scale)'
set ylabel 'fraction of frames at or below'
set logscale x
set key bottom right
set grid
plot for [i=0:*] 'frametimes.dat' index i using 1:2 with lines lw 2 title columnheader(1)
