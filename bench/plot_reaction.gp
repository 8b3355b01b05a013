# The distributions of reaction times of flyWild, floorclient and the
# same-work floor (sameworkclient, drawn when its samples exist), as written
# by bench/run_all.sh (gameserver --samples-dir): one panel per state size,
# each a cumulative distribution on a logarithmic time axis.
# With before set to an older build's label (run_all.sh --before), its curve
# is drawn too.
#   gnuplot -e "dir='build/perf-results'" bench/plot_reaction.gp
#   gnuplot -e "dir='build/perf-results'; before='flyWild_2'" bench/plot_reaction.gp
if (!exists("dir")) dir = "build/perf-results"
if (!exists("output")) output = dir . "/reaction.png"
if (!exists("before")) before = ""

set terminal pngcairo size 1400,520 font "sans,10" noenhanced
set output output
set multiplot layout 1,2 title "Reaction time: state written -> first command read (loopback TCP, one state in flight)"

do for [shape in "ships10_missiles50 ships100_missiles1000"] {
  floor = sprintf("%s/reaction_%s_floorclient.txt", dir, shape)
  bot = sprintf("%s/reaction_%s_flyWild.txt", dir, shape)
  same = sprintf("%s/reaction_%s_sameworkclient.txt", dir, shape)
  hasSame = system(sprintf("test -s '%s' && echo 1 || echo 0", same)) + 0
  # Counts and medians first, before any range or log scale filters the data.
  unset logscale
  set autoscale
  stats floor using 1 name "F" nooutput
  stats bot using 1 name "B" nooutput
  if (hasSame) { stats same using 1 name "S" nooutput }
  old = sprintf("%s/reaction_%s_%s.txt", dir, shape, before)
  if (before ne "") { stats old using 1 name "O" nooutput }
  set logscale x
  set xlabel "microseconds"
  set ylabel "share of rounds at or below"
  set yrange [0:1]
  set grid xtics mxtics ytics
  set key bottom right
  set format x "%g"
  title = sprintf("%s (p50: floorclient %.0f us, flyWild %.0f us", shape, F_median, B_median)
  if (before ne "") { title = title . sprintf(", before %.0f us", O_median) }
  if (hasSame) { title = title . sprintf(", same-work floor %.0f us", S_median) }
  set title title . ")"
  if (before eq "" && !hasSame) {
    plot floor using 1:(1.0 / F_records) smooth cumulative with lines lw 2 lc rgb "#1b9e77" title "floorclient", \
         bot using 1:(1.0 / B_records) smooth cumulative with lines lw 2 lc rgb "#d95f02" title "flyWild"
  }
  if (before eq "" && hasSame) {
    plot floor using 1:(1.0 / F_records) smooth cumulative with lines lw 2 lc rgb "#1b9e77" title "floorclient", \
         bot using 1:(1.0 / B_records) smooth cumulative with lines lw 2 lc rgb "#d95f02" title "flyWild", \
         same using 1:(1.0 / S_records) smooth cumulative with lines lw 2 lc rgb "#e7298a" title "same-work floor"
  }
  if (before ne "" && !hasSame) {
    plot floor using 1:(1.0 / F_records) smooth cumulative with lines lw 2 lc rgb "#1b9e77" title "floorclient", \
         bot using 1:(1.0 / B_records) smooth cumulative with lines lw 2 lc rgb "#d95f02" title "flyWild", \
         old using 1:(1.0 / O_records) smooth cumulative with lines lw 2 dt 2 lc rgb "#7570b3" title "flyWild before (".before.")"
  }
  if (before ne "" && hasSame) {
    plot floor using 1:(1.0 / F_records) smooth cumulative with lines lw 2 lc rgb "#1b9e77" title "floorclient", \
         bot using 1:(1.0 / B_records) smooth cumulative with lines lw 2 lc rgb "#d95f02" title "flyWild", \
         old using 1:(1.0 / O_records) smooth cumulative with lines lw 2 dt 2 lc rgb "#7570b3" title "flyWild before (".before.")", \
         same using 1:(1.0 / S_records) smooth cumulative with lines lw 2 lc rgb "#e7298a" title "same-work floor"
  }
}
unset multiplot
