# Shell benchmarks print each figure for bench/run's table with `figure`:
#
#   figure NAME VALUE REFERENCE REFERENCE_VALUE RATIO TARGET
#
# One tab-separated line beginning "figure": the figure's name, its value
# with its unit, the reference measured in the same run and its value, the
# ratio (figure / reference, or "-" when there is no reference), and the
# target ("≤ 2", "0", "-" for none). Other output stays as it is.
figure() {
  printf 'figure\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$5" "$6"
}
