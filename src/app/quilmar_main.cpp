// The reset utility: sends the commands of QUILMAR.CFG to the weather station.
int main() {
    return 0;
}
